#pragma once
// What Vireo's recording tests share: ffprobe's and ffmpeg's reading of an MP4 file (stream,
// packets as stored, decoded frames) and the MD5 of byte strings to compare packets with.

#include <openssl/evp.h>
#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/common/tests/PlayerTesting.h"

namespace vireotest {

struct Probed {
  std::string codec;
  int width = 0;
  int height = 0;
  int frames = 0;
  int firstDurationMs = 0;  // of the first packet, in the file's 1/1000 timescale
  bool operator==(const Probed&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Probed& p) {
  return out << p.codec << " " << p.width << "x" << p.height << " frames " << p.frames << " first " << p.firstDurationMs
             << " ms";
}

inline std::string Quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

inline Probed ProbeStream(const std::filesystem::path& file) {
  Probed p;
  std::istringstream stream(sdktest::Run(
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,nb_frames -of csv=p=0 " +
      Quoted(file) + " 2>/dev/null"));
  std::string field;
  std::getline(stream, p.codec, ',');
  std::getline(stream, field, ',');
  p.width = std::atoi(field.c_str());
  std::getline(stream, field, ',');
  p.height = std::atoi(field.c_str());
  std::getline(stream, field);
  p.frames = std::atoi(field.c_str());
  p.firstDurationMs = std::atoi(sdktest::Run("ffprobe -v error -select_streams v:0 -show_entries packet=duration "
                                             "-read_intervals %+#1 -of csv=p=0 " +
                                             Quoted(file) + " 2>/dev/null")
                                    .c_str());
  return p;
}

inline std::string Md5(const uint8_t* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data, size, digest, &n, EVP_md5(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

inline std::vector<std::string> Md5s(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<std::string> out;
  for (const auto& u : units) out.push_back(Md5(u.data(), u.size()));
  return out;
}

// The MD5 of every video packet exactly as the file stores it (ffmpeg's framemd5 without decoding).
inline std::vector<std::string> PacketMd5s(const std::filesystem::path& file) {
  std::istringstream lines(
      sdktest::Run("ffmpeg -v error -i " + Quoted(file) + " -map 0:v -c copy -f framemd5 - 2>/dev/null"));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 2));
  }
  return out;
}

// The frames ffmpeg decodes from the file; -1 when it reports any error.
inline int DecodedFrames(const std::filesystem::path& file) {
  const std::string errors = sdktest::Run("ffmpeg -v error -i " + Quoted(file) + " -f null - 2>&1");
  if (!errors.empty()) return -1;
  std::istringstream lines(sdktest::Run("ffmpeg -v error -i " + Quoted(file) + " -f framemd5 - 2>/dev/null"));
  int n = 0;
  for (std::string line; std::getline(lines, line);) n += !line.empty() && line[0] != '#' ? 1 : 0;
  return n;
}

}  // namespace vireotest

namespace vireotest {

// A 25 fps clip of w × h with the parameter sets repeated before every key frame (as cameras send
// them), one key frame a second; empty on failure.
inline sdktest::Clip MakeClipWithHeaders(const std::filesystem::path& file, int width, int height, double seconds) {
  sdktest::Run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
               std::to_string(height) + ":rate=25 -t " + std::to_string(seconds) +
               " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 0 -x264-params repeat-headers=1"
               " -bsf:v h264_metadata=aud=insert -f h264 " +
               Quoted(file));
  return sdktest::ClipOfFile(file, width, height);
}

}  // namespace vireotest

namespace vireotest {

// A file system of its own of the given size at dir while alive (needs root: ok() false without).
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& dir, const char* size) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    ok_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (ok_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace vireotest
