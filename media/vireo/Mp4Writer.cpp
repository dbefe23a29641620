#include "media/vireo/Mp4Writer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compat/bytes.h"
#include "compat/debug.h"
#include "compat/rawfile.h"

namespace vireo {

namespace {

constexpr uint32_t kOutputBufferSize = 2 * 1024 * 1024;
// Writes of this size and more bypass the output buffer (after it is flushed): copying them into
// it would save no system call and cost a copy. Smaller ones (most frames between key frames) are
// gathered into 2 MB writes.
constexpr uint32_t kDirectWriteBytes = 64 * 1024;
constexpr uint32_t kFilePage = 4096;  // the output buffer's size is a multiple of it
static_assert(kOutputBufferSize % kFilePage == 0 && kDirectWriteBytes > kFilePage);
constexpr size_t kSampleListRecords = 10000;
constexpr uint32_t kFirstSampleOffset = 28;  // ftyp (20) + mdat header (8)
constexpr uint64_t kLargestOffset = UINT32_MAX;

struct TSampleRecord {
  uint8_t keyFrame = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct TChunkRecord {
  uint32_t offset = 0;
  uint32_t samples = 0;
  uint32_t descriptionIndex = 1;
};

// A tree of boxes built front to back; End() fills in the size of the box it closes.
class BoxBuilder {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    char b[2];
    compat::StoreBE16(b, v);
    out_.append(b, 2);
  }
  void U32(uint32_t v) {
    char b[4];
    compat::StoreBE32(b, v);
    out_.append(b, 4);
  }
  void Text(const char* text) { out_.append(text); }
  void Zeros(size_t n) { out_.append(n, '\0'); }
  void Begin(const char* type) {
    open_.push_back(out_.size());
    U32(0);
    Text(type);
  }
  void BeginFull(const char* type, uint32_t flags) {
    Begin(type);
    U32(flags);  // version 0
  }
  void End() {
    const size_t at = open_.back();
    open_.pop_back();
    compat::StoreBE32(out_.data() + at, static_cast<uint32_t>(out_.size() - at));
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
  std::vector<size_t> open_;
};

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  // One line per sample of every recording: built only when someone reads the debug output.
  if (!compat::DebugWanted(CORVEL_MODULE)) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  compat::OutputDebugString(line);
}

}  // namespace

struct TMp4Writer {
  std::FILE* file = nullptr;
  std::string path;      // the name the file takes when complete
  std::string partPath;  // the name it has while written
  bool failed = false;   // a write of the open file failed
  uint64_t payload = 0;
  uint64_t fileOffset = 0;
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t bufferSize = 0;
  uint32_t fill = 0;
  // The video track.
  int kind = 0;
  int trackId = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t frameRate = 0;
  uint32_t timescale = 0;
  uint32_t duration = 0;
  uint32_t sampleCount = 0;
  // Lists of kSampleListRecords records each: adding a sample never moves earlier records.
  std::vector<std::unique_ptr<TSampleRecord[]>> sampleLists;
  std::vector<TChunkRecord> chunks;
  bool chunkOpened = false;  // the last sample ended a chunk; the next chunk starts after it
};

namespace {

bool WriteFile(TMp4Writer& w, const void* data, size_t n) {
  if (w.failed) return false;
  if (n != 0 && std::fwrite(data, 1, n, w.file) != n) w.failed = true;
  return !w.failed;
}

bool Flush(TMp4Writer& w) {
  const uint32_t n = w.fill;
  w.fill = 0;
  return WriteFile(w, w.buffer.get(), n);
}

// Through the output buffer, so that every byte lands where the offsets say, and the file is
// written in whole pages from page-aligned offsets (only a file's last write ends within a page):
// the samples follow a 28-byte head, and a write that starts or ends within a page costs the
// kernel several times what an aligned one does on a busy page cache. A large write completes
// the buffer's last page from its start, goes out with the buffer, then its whole pages are
// written directly and its tail stays in the buffer.
bool Write(TMp4Writer& w, const void* data, size_t n) {
  if (w.failed || w.bufferSize == 0) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  const auto copy = [&](size_t count) {
    std::memcpy(w.buffer.get() + w.fill, p, count);
    w.fill += static_cast<uint32_t>(count);
    p += count;
    n -= count;
  };
  if (n < kDirectWriteBytes) {
    while (n > 0) {
      copy(std::min<size_t>(n, w.bufferSize - w.fill));
      if (w.fill == w.bufferSize && !Flush(w)) return false;
    }
    return true;
  }
  copy((kFilePage - w.fill % kFilePage) % kFilePage);  // less than a page: n is more
  if (!Flush(w)) return false;
  const size_t whole = n - n % kFilePage;
  if (whole != 0 && !WriteFile(w, p, whole)) return false;
  p += whole;
  n -= whole;
  copy(n);
  return true;
}

void ResetLists(TMp4Writer& w) {
  w.sampleLists.clear();
  w.chunks.clear();
  w.chunkOpened = false;
  w.sampleCount = 0;
  w.payload = 0;
  w.fileOffset = 0;
}

const TSampleRecord& Sample(const TMp4Writer& w, uint32_t i) {
  return w.sampleLists[i / kSampleListRecords][i % kSampleListRecords];
}

std::string BuildMoov(const TMp4Writer& w) {
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t rate = w.frameRate;
  const uint32_t delta = rate != 0 ? 1000 / rate : 1024;
  const uint32_t n = w.sampleCount;
  BoxBuilder b;
  b.Begin("moov");
  b.BeginFull("mvhd", 0);
  b.U32(now);
  b.U32(now);
  b.U32(w.timescale);
  b.U32(w.duration);
  b.U32(0x00010000);  // rate
  b.U16(0x0100);      // volume
  b.Zeros(10);
  for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x01000000u}) b.U32(v);
  for (uint32_t v : {now, 0u, 0u, 0u, 0u, now}) b.U32(v);
  b.U32(3);  // next_track_ID
  b.End();
  b.Begin("trak");
  b.BeginFull("tkhd", 0x000001);
  b.U32(0);  // creation_time
  b.U32(0);  // modification_time
  b.U32(1);  // track_ID
  b.U32(0);
  b.U32(w.duration);
  b.Zeros(8);
  b.U16(0);  // layer
  b.U16(0);  // alternate_group
  b.U16(0);  // volume
  b.U16(0);
  b.Zeros(36);  // matrix
  b.U32(uint32_t{w.width} << 16);
  b.U32(uint32_t{w.height} << 16);
  b.End();
  b.Begin("mdia");
  b.BeginFull("mdhd", 0);
  b.U32(0);
  b.U32(0);
  b.U32(1000);
  b.U32(w.duration);
  b.U16(0x690F);  // "zho"
  b.U16(0);
  b.End();
  b.BeginFull("hdlr", 0);
  b.U32(0);
  b.Text("vide");
  b.Zeros(24);
  b.Text("VideoHandler");
  b.End();
  b.Begin("minf");
  b.BeginFull("vmhd", 0x000001);
  b.Zeros(8);  // graphicsmode, opcolor
  b.End();
  b.Begin("dinf");
  b.BeginFull("dref", 0);
  b.U32(1);
  b.BeginFull("url ", 0x000001);  // the media is in this file
  b.End();
  b.End();
  b.End();
  b.Begin("stbl");
  b.BeginFull("stsd", 0);
  b.U32(1);
  b.Begin("avc1");
  b.Zeros(6);
  b.U16(0);  // data_reference_index
  b.U16(0);
  b.U16(0);
  b.Zeros(12);
  b.U16(w.width);
  b.U16(w.height);
  b.U32(uint32_t{w.height} * 1000);  // horizresolution
  b.U32(uint32_t{w.height} * 1000);  // vertresolution
  b.U32(0);
  b.U16(1);  // frame_count
  b.Zeros(32);
  b.U16(24);  // depth
  b.U16(0xFFFF);
  b.Begin("avcC");  // empty: the parameter sets travel in the samples
  b.End();
  b.End();
  b.End();
  b.BeginFull("stts", 0);
  b.U32(1);
  b.U32(n);
  b.U32(delta);
  b.End();
  b.BeginFull("stsc", 0);
  b.U32(static_cast<uint32_t>(w.chunks.size()));
  for (size_t c = 0; c < w.chunks.size(); ++c) {
    b.U32(static_cast<uint32_t>(c + 1));
    b.U32(w.chunks[c].samples);
    b.U32(w.chunks[c].descriptionIndex);
  }
  b.End();
  b.BeginFull("stsz", 0);
  b.U32(0);
  b.U32(n);
  for (uint32_t i = 0; i < n; ++i) b.U32(Sample(w, i).size);
  b.End();
  b.BeginFull("stco", 0);
  b.U32(static_cast<uint32_t>(w.chunks.size()));
  for (const TChunkRecord& c : w.chunks) b.U32(c.offset);
  b.End();
  b.End();  // stbl
  b.End();  // minf
  b.End();  // mdia
  b.End();  // trak
  b.End();  // moov
  return b.bytes();
}

}  // namespace

int Mp4WriterCreate(TMp4Writer** context) {
  if (context == nullptr) return -1;
  *context = new (std::nothrow) TMp4Writer();
  return *context != nullptr ? 0 : -1;
}

int Mp4WriterSetVideo(TMp4Writer* context, uint16_t width, uint16_t height, uint32_t frameRate) {
  if (context == nullptr || width == 0 || height == 0 || frameRate == 0) return -1;
  context->width = width;
  context->height = height;
  context->frameRate = frameRate;
  return 0;
}

int Mp4WriterOpen(TMp4Writer* context, const char* path) {
  if (context == nullptr || path == nullptr) return -1;
  TMp4Writer& w = *context;
  if (w.file != nullptr) return -2;
  if (path[0] == '\0') return -3;
  if (!w.buffer || w.bufferSize < kOutputBufferSize) {
    w.buffer.reset(new (std::nothrow) uint8_t[kOutputBufferSize]());
    w.bufferSize = w.buffer ? kOutputBufferSize : 0;
    if (!w.buffer) return -3;
  }
  w.path = path;
  w.partPath = w.path + ".part";
  w.file = std::fopen(w.partPath.c_str(), "wb");
  if (w.file == nullptr) return -3;
  std::setvbuf(w.file, nullptr, _IONBF, 0);  // the output buffer is ours
  w.failed = false;
  w.fill = 0;
  ResetLists(w);
  uint8_t head[kFirstSampleOffset] = {0, 0, 0,   20,  'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0,   0,
                                      0, 1, 'i', 's', 'o', 'm', 0,   0,   0,   8,   'm', 'd', 'a', 't'};
  Write(w, head, sizeof head);
  w.fileOffset = kFirstSampleOffset;
  return 0;
}

int Mp4WriterAddSample(TMp4Writer* context, int track, const uint8_t* data, uint32_t size, int keyFrame,
                       uint32_t frameRate) {
  if (context == nullptr) return -1;
  TMp4Writer& w = *context;
  if (w.file == nullptr) return -2;
  if (track != 1 || data == nullptr || size == 0 || w.failed) return -1;
  if (w.fileOffset + size > kLargestOffset) return -4;
  if (w.sampleCount % kSampleListRecords == 0) {
    auto list = std::unique_ptr<TSampleRecord[]>(new (std::nothrow) TSampleRecord[kSampleListRecords]);
    if (!list) return -1;
    w.sampleLists.push_back(std::move(list));
    Trace(w.sampleCount == 0 ? "创建视频帧列表.\n" : "[VIDEO]new FrameList.\n");
  }
  const uint32_t index = w.sampleCount % kSampleListRecords;
  TSampleRecord& s = w.sampleLists.back()[index];
  s.keyFrame = keyFrame != 0 ? 1 : 0;
  s.offset = static_cast<uint32_t>(w.fileOffset);
  s.size = size;
  ++w.sampleCount;
  bool closesChunk = false;
  if (w.sampleCount == 1) {
    w.kind = 1;
    w.trackId = 1;
    w.chunks.push_back(TChunkRecord{s.offset, 1, 1});
  } else {
    if (w.chunkOpened) {
      w.chunks.push_back(TChunkRecord{s.offset, 0, 1});
      w.chunkOpened = false;
    }
    ++w.chunks.back().samples;
    closesChunk = keyFrame != 0;
  }
  if (frameRate != 0) w.frameRate = frameRate;
  Trace("###########[VIDEO]写视频数据到文件. idx[%u]\tframesize[%u]. fileoffset[%u]\n", index, size, s.offset);
  if (!Write(w, data, size)) return -1;
  w.payload += size;
  w.fileOffset += size;
  if (closesChunk) {
    // The next chunk starts with the next sample; it is recorded then, so that a file ending on a
    // key frame has no empty chunk.
    Trace("[VIDEO] Chunk:  framenum:%u\n", w.chunks.back().samples);
    w.chunkOpened = true;
  }
  return 0;
}

namespace {

void SetDuration(TMp4Writer& w) {
  w.timescale = 1000;
  const uint64_t duration = w.frameRate != 0 ? static_cast<uint64_t>(double(w.sampleCount) / w.frameRate * 1000)
                                             : uint64_t{w.sampleCount} * 1024;
  w.duration = static_cast<uint32_t>(std::min<uint64_t>(duration, UINT32_MAX));
}

// The chunks of the first n samples: the first starts the first chunk, and every later key frame
// ends its chunk (as AddSample builds them).
void KeepSamples(TMp4Writer& w, uint32_t n) {
  w.chunks.clear();
  bool opened = true;
  for (uint32_t i = 0; i < n; ++i) {
    const TSampleRecord& s = Sample(w, i);
    if (opened) {
      w.chunks.push_back(TChunkRecord{s.offset, 0, 1});
      opened = false;
    }
    ++w.chunks.back().samples;
    if (i > 0 && s.keyFrame != 0) opened = true;
  }
  w.sampleCount = n;
  uint64_t payload = 0;
  for (uint32_t i = 0; i < n; ++i) payload += Sample(w, i).size;
  w.payload = payload;
  SetDuration(w);
}

// Writes the index at end (after mdat's last kept sample) and mdat's size: true when all of it
// reached the file.
bool WriteIndexAt(TMp4Writer& w, uint64_t end, const std::string& moov) {
  w.failed = false;
  w.fill = 0;
  uint8_t size[4];
  compat::StoreBE32(size, static_cast<uint32_t>(w.payload + 8));
  return compat::TruncateRawFile(compat::RawFileOf(w.file), end) &&
         std::fseek(w.file, static_cast<long>(end), SEEK_SET) == 0 && WriteFile(w, moov.data(), moov.size()) &&
         std::fseek(w.file, 20, SEEK_SET) == 0 && WriteFile(w, size, 4) && std::fflush(w.file) == 0;
}

// A file whose writing failed (a full disk): cut back to its last whole sample far enough that its
// index fits in the room the file already has, and the index written there, so that the file
// keeps what it holds and plays. False when not even the first sample (a key frame) fits.
bool SalvageFile(TMp4Writer& w, std::string* moov) {
  const int64_t size = compat::RawFileSize(compat::RawFileOf(w.file));
  if (size < 0) return false;
  const uint64_t room = static_cast<uint64_t>(size);
  uint32_t n = w.sampleCount;
  const auto end_of = [&](uint32_t k) {
    const TSampleRecord& s = Sample(w, k - 1);
    return uint64_t{s.offset} + s.size;
  };
  while (n > 0 && end_of(n) > room) --n;  // samples the file holds whole
  while (n > 0) {
    KeepSamples(w, n);
    *moov = BuildMoov(w);
    // The index shrinks with the samples: drop samples until this one fits, then build it anew.
    if (end_of(n) + moov->size() > room) {
      while (n > 0 && end_of(n) + moov->size() > room) --n;
      continue;
    }
    if (WriteIndexAt(w, end_of(n), *moov)) {
      Trace("Mp4Writer: the disk is full: %s keeps %u frames\n", w.path.c_str(), n);
      return true;
    }
    --n;
  }
  return false;
}

}  // namespace

int64_t Mp4WriterClose(TMp4Writer* context) {
  if (context == nullptr) return -1;
  TMp4Writer& w = *context;
  if (w.file == nullptr) {
    ResetLists(w);
    return 0;
  }
  bool ok = Flush(w);
  if (ok) {
    uint8_t size[4];
    compat::StoreBE32(size, static_cast<uint32_t>(w.payload + 8));
    ok = std::fseek(w.file, 20, SEEK_SET) == 0 && WriteFile(w, size, 4) && std::fseek(w.file, 0, SEEK_END) == 0;
  }
  SetDuration(w);
  std::string moov;
  if (ok) {
    moov = BuildMoov(w);
    ok = Write(w, moov.data(), moov.size()) && Flush(w);
  }
  // A write refused (the disk full) costs the samples that did not fit and room for the index,
  // not the file.
  if (!ok && w.sampleCount > 0) ok = SalvageFile(w, &moov);
  ok = std::fclose(w.file) == 0 && ok;
  w.file = nullptr;
  if (ok) ok = std::rename(w.partPath.c_str(), w.path.c_str()) == 0;
  if (!ok) std::remove(w.partPath.c_str());
  const int64_t total = static_cast<int64_t>(w.payload + kFirstSampleOffset + moov.size());
  ResetLists(w);
  w.failed = false;
  return ok ? total : -1;
}

void Mp4WriterFree(TMp4Writer** context) {
  if (context == nullptr || *context == nullptr) return;
  Mp4WriterClose(*context);
  delete *context;
  *context = nullptr;
}

uint32_t Mp4WriterSampleCount(const TMp4Writer* context) {
  return context != nullptr ? context->sampleCount : 0;
}

}  // namespace vireo
