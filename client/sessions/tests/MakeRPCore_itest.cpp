// The HX, XM and DH player ports over their stand-ins: each make's stream decodes frame for frame
// as FFmpeg decodes it, record files play, seek and cut, and the rules that differ between the
// makes (ports, volumes, zoom, captures, binding).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "client/sessions/DHPLAY.h"
#include "client/sessions/DHRPCore.h"
#include "client/sessions/HXPLAY.h"
#include "client/sessions/HXRPCore.h"
#include "client/sessions/XMPLAY.h"
#include "client/sessions/XMRPCore.h"
#include "client/sessions/hikRPCore.h"
#include "compat/bytes.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/paths.h"
#include "compat/video_surface.h"
#include "sdk/common/tests/PlayerTesting.h"

using namespace std::chrono_literals;

namespace {

std::mutex g_lock;
std::map<LONG, std::vector<sdktest::Picture>> g_pictures;  // guarded by g_lock

void COMPAT_STDCALL OnDisplay(LONG port, char* buf, LONG, LONG w, LONG h, LONG, LONG, LONG) {
  auto p = sdktest::FromYV12(reinterpret_cast<const uint8_t*>(buf), w, h);
  std::lock_guard<std::mutex> g(g_lock);
  g_pictures[port].push_back(std::move(p));
}
size_t Pictures(LONG port) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_pictures[port].size();
}

std::filesystem::path WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p;
}

struct Make {
  const char* name;
  sdkmedia::Make make;
  std::function<std::unique_ptr<TRPCBase>()> create;
  int port;  // the owner's number on the live road
};
const Make kMakes[] = {
    {"HX", sdkmedia::Make::kHX, [] { return std::make_unique<THXRPC>(); }, 7},
    {"XM", sdkmedia::Make::kXM, [] { return std::make_unique<TXMRPC>(); }, 8},
    {"DH", sdkmedia::Make::kDH, [] { return std::make_unique<TDHRPC>(); }, 9},
};

// Offers the bytes in blocks of random size (1 .. max_block), again while the port refuses.
bool Feed(TRPCBase& port, const std::vector<uint8_t>& bytes, size_t max_block, uint32_t seed) {
  std::mt19937 rng(seed);
  size_t pos = 0;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (pos < bytes.size()) {
    if (std::chrono::steady_clock::now() > until) return false;
    const size_t n = std::min(bytes.size() - pos, size_t(1) + rng() % max_block);
    if (port.InputData(bytes.data() + pos, static_cast<int>(n))) pos += n;
  }
  return true;
}

TEST(MakeRPC, LiveRoadDecodesEveryFrameAsFFmpegDoes) {
  const auto clip = sdktest::LoadClip("main.h264");
  const auto reference = sdktest::ReferenceDecode(clip);
  for (const Make& m : kMakes) {
    SCOPED_TRACE(m.name);
    const auto header = sdkmedia::MakeStreamHeader(m.make, {clip.width, clip.height, clip.fps});
    const auto frames = sdktest::FramesOf(m.make, clip);
    sdktest::TestWindow window(320, 180);
    auto port = m.create();
    port->Window = window.hwnd;
    port->AssignPort(m.port);
    ASSERT_EQ(port->Port, m.port);
    port->SourceBufferSize = 614400;
    ASSERT_TRUE(port->SetStreamOpenMode(0));
    ASSERT_TRUE(port->OpenStream(header.data(), static_cast<int>(header.size())));
    ASSERT_TRUE(port->SetDisplayCallback(OnDisplay));
    ASSERT_TRUE(port->Play());
    ASSERT_TRUE(Feed(*port, frames, 65536, 5));
    ASSERT_TRUE(sdktest::WaitFor([&] { return Pictures(m.port) >= reference.size(); }));
    {
      std::lock_guard<std::mutex> g(g_lock);
      auto& got = g_pictures[m.port];
      ASSERT_EQ(got.size(), reference.size());
      for (size_t k = 0; k < got.size(); ++k) ASSERT_GE(sdktest::Psnr(got[k], reference[k]), 45.0) << k;
      got.clear();
    }
    ASSERT_TRUE(sdktest::WaitFor([&] { return window.surface->Latest() != nullptr; }));
    EXPECT_EQ(window.surface->Latest()->width, 320);
    EXPECT_TRUE(port->Stop());
    EXPECT_TRUE(port->CloseStream());
    EXPECT_EQ(port->Port, m.port);     // kept
    EXPECT_TRUE(port->CloseStream());  // nothing open: true
  }
}

// Pads an access unit with a filler NAL unit (which the decoder skips) to size bytes.
void PadTo(std::vector<uint8_t>* unit, size_t size) {
  const uint8_t start[] = {0, 0, 0, 1, 0x0c};
  unit->insert(unit->end(), std::begin(start), std::end(start));
  unit->resize(size - 1, 0xff);
  unit->push_back(0x80);
}

// Offers each frame of the clip as one block (as a device session hands them on), again while the
// port refuses.
bool FeedFrames(TRPCBase& port, sdkmedia::Make make, const sdktest::Clip& clip) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  for (size_t k = 0; k < clip.units.size(); ++k) {
    sdktest::Clip one = clip;
    one.units = {clip.units[k]};
    one.keys = {clip.keys[k]};
    const auto bytes = sdktest::FramesOf(make, one);
    while (!port.InputData(bytes.data(), static_cast<int>(bytes.size()))) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  return true;
}

// The live road's source buffer is 614,400 bytes; a 4K camera's key frame is larger. Frames of
// 700,000 bytes and 4 MB play like any other, whether they come whole or in blocks; a frame over
// the bound (8 MB) is skipped with a trace, and the port plays on from the next key frame.
TEST(MakeRPC, FramesLargerThanTheSourceBufferPlay) {
  auto clip = sdktest::LoadClip("main.h264");
  size_t second_key = 1;
  while (second_key < clip.keys.size() && !clip.keys[second_key]) ++second_key;
  ASSERT_LT(second_key + 5, clip.units.size());
  PadTo(&clip.units[0], 700000);
  PadTo(&clip.units[second_key], 4u * 1024u * 1024u);
  const auto reference = sdktest::ReferenceDecode(clip);
  // The third frame (a P frame after the first key frame) swells beyond the bound.
  auto over = clip;
  PadTo(&over.units[2], sdkmedia::kMaxFramePayload + 1000);
  std::vector<std::string> trace;
  std::mutex trace_lock;
  compat::SetDebugSink([&](const std::string& line) {
    std::lock_guard<std::mutex> g(trace_lock);
    trace.push_back(line);
  });
  for (const Make& m : kMakes) {
    for (int road = 0; road < 3; ++road) {
      const char* roads[] = {"whole frames", "blocks of 64 KB", "a frame over the bound"};
      SCOPED_TRACE(std::string(m.name) + ", " + roads[road]);
      const auto header = sdkmedia::MakeStreamHeader(m.make, {clip.width, clip.height, clip.fps});
      sdktest::TestWindow window(320, 180);
      auto port = m.create();
      port->Window = window.hwnd;
      port->AssignPort(m.port);
      port->SourceBufferSize = 614400;
      ASSERT_TRUE(port->SetStreamOpenMode(0));
      ASSERT_TRUE(port->OpenStream(header.data(), static_cast<int>(header.size())));
      ASSERT_TRUE(port->SetDisplayCallback(OnDisplay));
      ASSERT_TRUE(port->Play());
      const bool fed = road == 0   ? FeedFrames(*port, m.make, clip)
                       : road == 1 ? Feed(*port, sdktest::FramesOf(m.make, clip), 65536, 9)
                                   : Feed(*port, sdktest::FramesOf(m.make, over), 65536, 9);
      ASSERT_TRUE(fed);
      // Over the bound: frames 2 .. second_key - 1 are lost, the rest shows. HX's header has no
      // check word, so its length over the bound may be damage: only that frame goes.
      const size_t lost = road != 2 ? 0 : m.make == sdkmedia::Make::kHX ? 1 : second_key - 2;
      const size_t want = reference.size() - lost;
      EXPECT_TRUE(sdktest::WaitFor([&] { return Pictures(m.port) >= want; }));
      std::this_thread::sleep_for(100ms);
      {
        std::lock_guard<std::mutex> g(g_lock);
        auto& got = g_pictures[m.port];
        EXPECT_EQ(got.size(), want);
        for (size_t k = 0; k < got.size() && k < want; ++k) {
          const size_t ref = k >= 2 ? k + lost : k;
          if (k < 2 || ref >= second_key) {
            ASSERT_GE(sdktest::Psnr(got[k], reference[ref]), 45.0) << k;
          }
        }
        got.clear();
      }
      EXPECT_TRUE(port->Stop());
      EXPECT_TRUE(port->CloseStream());
    }
  }
  compat::SetDebugSink(nullptr);
  std::lock_guard<std::mutex> g(trace_lock);
  size_t overs = 0;
  for (const auto& line : trace)
    if (line.find("over the bound") != std::string::npos) ++overs;
  EXPECT_EQ(overs, std::size(kMakes));
}

// An HX frame header has no check word. One damaged length in a live stream, frame by frame a
// block: the port finds the next frame mark and shows every frame after it.
TEST(MakeRPC, ADamagedHXLengthCostsOnlyItsFrame) {
  const auto clip = sdktest::LoadClip("main.h264");
  const auto reference = sdktest::ReferenceDecode(clip);
  const auto header = sdkmedia::MakeStreamHeader(sdkmedia::Make::kHX, {clip.width, clip.height, clip.fps});
  // Longer by about half the clip, and far over the bound. The clip comes twice: the live stream
  // goes on past the damaged length's claimed end.
  for (uint32_t damage : {30000u, 0x01000000u}) {
    SCOPED_TRACE(damage);
    sdktest::TestWindow window(320, 180);
    THXRPC port;
    port.Window = window.hwnd;
    port.AssignPort(7);
    port.SourceBufferSize = 614400;
    ASSERT_TRUE(port.SetStreamOpenMode(0));
    ASSERT_TRUE(port.OpenStream(header.data(), static_cast<int>(header.size())));
    ASSERT_TRUE(port.SetDisplayCallback(OnDisplay));
    ASSERT_TRUE(port.Play());
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (size_t n = 0; n < 2 * clip.units.size(); ++n) {
      const size_t k = n % clip.units.size();
      sdktest::Clip one = clip;
      one.units = {clip.units[k]};
      one.keys = {clip.keys[k]};
      auto bytes = sdktest::FramesOf(sdkmedia::Make::kHX, one);
      if (n == 3) compat::StoreLE32(bytes.data() + 4, static_cast<uint32_t>(clip.units[k].size()) + damage);
      while (!port.InputData(bytes.data(), static_cast<int>(bytes.size()))) {
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::this_thread::sleep_for(1ms);
      }
    }
    EXPECT_TRUE(sdktest::WaitFor([&] { return Pictures(7) >= 2 * reference.size() - 1; }));
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> g(g_lock);
    auto& got = g_pictures[7];
    ASSERT_EQ(got.size(), 2 * reference.size() - 1);
    // The second time round starts at a key frame: every picture as FFmpeg's.
    for (size_t k = 0; k < reference.size(); ++k)
      ASSERT_GE(sdktest::Psnr(got[reference.size() - 1 + k], reference[k]), 45.0) << k;
    got.clear();
  }
}

TEST(MakeRPC, XmStreamModeOneFindsTheFormatFromTheData) {
  const auto clip = sdktest::LoadClip("sub.h264");
  const auto reference = sdktest::ReferenceDecode(clip);
  TXMRPC port;
  EXPECT_FALSE(port.InputData("x", 1));  // nothing open: no call
  port.AssignPort(21);
  port.SourceBufferSize = 65536;
  ASSERT_TRUE(port.SetStreamOpenMode(1));
  const uint8_t one = 0;
  ASSERT_TRUE(port.OpenStream(&one, 1));
  ASSERT_TRUE(port.SetDisplayCallback(OnDisplay));
  ASSERT_TRUE(port.Play());
  ASSERT_TRUE(Feed(port, sdktest::FramesOf(sdkmedia::Make::kXM, clip), 3000, 2));
  ASSERT_TRUE(sdktest::WaitFor([&] { return Pictures(21) >= reference.size(); }));
  std::lock_guard<std::mutex> g(g_lock);
  for (size_t k = 0; k < reference.size(); ++k) EXPECT_GE(sdktest::Psnr(g_pictures[21][k], reference[k]), 45.0);
}

TEST(MakeRPC, RecordFilesPlaySeekAndCut) {
  const auto clip = sdktest::LoadClip("main.h264");
  const int probed = sdktest::ProbeFrameCount(sdktest::FixtureDir() / "main.h264");
  const auto dir = sdktest::TempDir();
  for (const Make& m : kMakes) {
    SCOPED_TRACE(m.name);
    const auto file = WriteFile(dir / (std::string(m.name) + ".rec"), sdktest::StreamOf(m.make, clip));
    sdktest::TestWindow notify;
    auto port = m.create();
    port->AssignPort(m.port + 10);
    int ends = 0;
    port->OnFileEnd = [&](TRPCBase*) { ++ends; };
    port->SetNotifyWindow(notify.hwnd, WM_PLAY_FILE_END);
    ASSERT_TRUE(port->OpenFile(file.string()));
    EXPECT_EQ(port->State, RPC_STATE_OPENED);
    EXPECT_EQ(port->GetTotalFrames(), probed);
    EXPECT_EQ(port->GetTotalTime(), probed / 25);
    EXPECT_EQ(port->GetFileDuration(file.string()), probed / 25);
    ASSERT_TRUE(port->Play());
    for (int k = 0; k < 4; ++k) port->Fast();
    EXPECT_EQ(port->SpeedLevel, 4);
    ASSERT_TRUE(notify.loop.RunUntil([&] { return !notify.messages.empty(); }, 10s));
    // HX's library posts its own end message beside the port's: each says the port, lParam 0.
    notify.loop.RunUntil([] { return false; }, 100ms);
    for (const auto& msg : notify.messages) {
      EXPECT_EQ(msg.msg, WM_PLAY_FILE_END);
      EXPECT_EQ(msg.wparam, WPARAM(port->Port));
      EXPECT_EQ(msg.lparam, 0);
    }
    EXPECT_EQ(notify.messages.size(), m.make == sdkmedia::Make::kHX ? 2u : 1u);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(port->GetCurrentFrame(), probed - 1);
    // A seek lands on the frame at that time.
    ASSERT_TRUE(port->Pause(true));
    ASSERT_TRUE(port->SeekSeconds(1));
    EXPECT_TRUE(sdktest::WaitFor([&] { return port->GetCurrentFrame() == 25; }));
    EXPECT_EQ(port->GetPlayedTime(), 1);
    // The cut holds the key-frame span from 1 s up to the key frame at 2 s: none in a 2 s clip.
    EXPECT_FALSE(port->CutFile((dir / "none.rec").string(), 1, 2));
    const auto cut = dir / (std::string(m.name) + ".cut");
    ASSERT_TRUE(port->CutFile(cut.string(), 0, 1));
    sdkmedia::FileIndex idx;
    std::string why;
    ASSERT_TRUE(sdkmedia::IndexFile(cut.string(), m.make, &idx, &why)) << why;
    EXPECT_EQ(idx.frames.size(), 25u);
    EXPECT_TRUE(port->CloseFile(false));
    EXPECT_EQ(port->State, RPC_STATE_STOPPED);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.rec"));
  }
}

TEST(MakeRPC, PortNumbersAndVolumesFollowTheMake) {
  struct Case {
    const Make* make;
    std::vector<std::pair<int, int>> assigned;  // asked, got
  };
  for (const Case& c :
       {Case{&kMakes[0], {{120, 120}, {5, 5}, {0, 0}, {80, 80}}}, Case{&kMakes[1], {{100, 500}, {99, 99}, {0, 0}}},
        Case{&kMakes[2], {{99, 499}, {100, 500}, {120, 120}}}}) {
    auto port = c.make->create();
    for (auto [asked, got] : c.assigned) {
      port->AssignPort(asked);
      EXPECT_EQ(port->Port, got) << c.make->name << " " << asked;
    }
  }
  TXMRPC xm;
  xm.AssignPort(31);
  ASSERT_TRUE(xm.SetVolume(50));  // also with nothing open
  const TPlayerDllApi* api = XMPlayBinding().Api();
  ASSERT_TRUE(api);
  EXPECT_EQ(api->GetVolume(31), 100u);
  ASSERT_TRUE(api->SetVolume(31, 200));
  EXPECT_EQ(xm.GetVolume(), 100);
  TDHRPC dh;
  dh.AssignPort(32);
  EXPECT_EQ(dh.SourceBufferSize, 500000);
  ASSERT_TRUE(dh.SetVolume(50));
  EXPECT_EQ(DHPlayBinding().Api()->GetVolume(32), 32767u);
  THXRPC hx;
  EXPECT_EQ(hx.Port, -1);
  EXPECT_EQ(hx.Vendor, 10);
  EXPECT_EQ(xm.Vendor, 18);
  EXPECT_EQ(dh.Vendor, 1);
  EXPECT_EQ(HXPlayBinding().BindCount(), 1);  // every HX port above shares one binding
}

TEST(MakeRPC, ALibraryWithoutAnEntryIsReportedAndItsPortsFail) {
  const auto partial = compat::ProgramDir() / "without_entry" / "libXMPLAY.so";
  ASSERT_TRUE(std::filesystem::exists(partial)) << partial;
  TPlayerDllBinding binding("XMPLAY", partial.c_str(), "XMPlay_", false);
  TMakeRPC port(binding, TXMRPC::Rules());
  EXPECT_FALSE(binding.Bound());
  EXPECT_EQ(binding.LastError(), "XMPLAY: " + partial.string() + " lacks XMPlay_CatchPic");
  const uint8_t h[4] = {'X', 'M', 'A', 'V'};
  port.AssignPort(3);
  EXPECT_FALSE(port.OpenStream(h, 4));
  EXPECT_FALSE(port.InputData(h, 4));
  EXPECT_FALSE(port.Play());
  EXPECT_EQ(port.GetTotalTime(), -1);
  EXPECT_EQ(port.GetLastError(), -1);
  EXPECT_FALSE(port.CapturePicture("x.jpg"));
  // The next port of the make tries again, here over the whole library.
  binding.SetLibraryName("XMPLAY.DLL");
  TMakeRPC next(binding, TXMRPC::Rules());
  EXPECT_TRUE(binding.Bound());
  next.AssignPort(4);
  EXPECT_TRUE(next.OpenStream(h, 4));
  EXPECT_TRUE(next.CloseStream());
}

// The picture a port presents into a 320 x 180 window at frame 25 of the clip, zoomed to the
// window rectangle (or not when rect is null).
std::vector<uint8_t> ZoomedPicture(TRPCBase& port, const std::filesystem::path& file, const RECT* rect, bool* ok) {
  *ok = false;
  sdktest::TestWindow window(320, 180);
  port.Window = window.hwnd;
  if (!port.OpenFile(file.string()) || !port.Play() || !port.Pause(true) || !port.SeekSeconds(1)) return {};
  if (!sdktest::WaitFor([&] { return port.GetCurrentFrame() == 25 && window.surface->Latest(); })) return {};
  // The frame number moves once the frame's picture is presented.
  if (rect) {
    RECT r = *rect;
    const uint64_t before = window.surface->PresentedCount();
    if (!port.SetDisplayRegion(&r, true)) return {};
    port.RefreshPlay();
    if (!sdktest::WaitFor([&] { return window.surface->PresentedCount() > before; })) return {};
  }
  auto pic = window.surface->Latest();
  port.CloseFile(true);
  port.Window = nullptr;
  if (!pic) return {};
  *ok = true;
  std::vector<uint8_t> out;
  for (int y = 0; y < pic->height; ++y)
    out.insert(out.end(), pic->data[0] + y * pic->stride[0], pic->data[0] + y * pic->stride[0] + pic->width * 4);
  return out;
}

TEST(MakeRPC, TheSameZoomShowsTheSamePartOnEveryMake) {
  const auto clip = sdktest::LoadClip("main.h264");
  const auto dir = sdktest::TempDir();
  const RECT zoom{40, 20, 200, 110};
  const RECT narrow{40, 20, 69, 110};  // 29 pixels wide: sent disabled
  bool ok = false;
  THikRPC hik;
  const auto hik_file = WriteFile(dir / "hik.mp4", sdktest::StreamOf(sdkmedia::Make::kHik, clip));
  const auto whole = ZoomedPicture(hik, hik_file, nullptr, &ok);
  ASSERT_TRUE(ok);
  const auto hik_zoomed = ZoomedPicture(hik, hik_file, &zoom, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(whole, hik_zoomed);
  for (const Make& m : kMakes) {
    SCOPED_TRACE(m.name);
    auto port = m.create();
    port->AssignPort(m.port + 30);
    const auto file = WriteFile(dir / (std::string(m.name) + ".rec"), sdktest::StreamOf(m.make, clip));
    EXPECT_EQ(ZoomedPicture(*port, file, &zoom, &ok), hik_zoomed);
    EXPECT_TRUE(ok);
    if (m.make != sdkmedia::Make::kHX) {
      EXPECT_EQ(ZoomedPicture(*port, file, &narrow, &ok), whole);
      EXPECT_TRUE(ok);
    }
  }
}

TEST(MakeRPC, CapturesAreJpegsOfThePictureAtItsSize) {
  const auto dir = sdktest::TempDir();
  // A 704 x 576 clip: the DH capture goes through a buffer of 704 * 576 * 3 / 2 = 608256 bytes,
  // which holds its JPEG at quality 90.
  const auto d1 = sdktest::MakeClip(dir / "d1.h264", 704, 576, 0.4);
  ASSERT_FALSE(d1.units.empty());
  {
    TDHRPC dh;
    dh.AssignPort(61);
    const auto file = WriteFile(dir / "d1.rec", sdktest::StreamOf(sdkmedia::Make::kDH, d1));
    ASSERT_TRUE(dh.OpenFile(file.string()));
    ASSERT_TRUE(dh.Play());
    ASSERT_TRUE(sdktest::WaitFor([&] {
      int w = 0, h = 0;
      return dh.GetPictureSize(&w, &h);
    }));
    const auto jpg = dir / "d1.jpg";
    ASSERT_TRUE(dh.CapturePicture(jpg.string()));
    EXPECT_EQ(sdktest::ProbeImageSize(jpg), "704x576");
    EXPECT_LT(std::filesystem::file_size(jpg), 608256u);
  }
  const auto clip = sdktest::LoadClip("main.h264");
  for (const Make& m : kMakes) {
    SCOPED_TRACE(m.name);
    auto port = m.create();
    port->AssignPort(m.port + 40);
    const auto file = WriteFile(dir / (std::string(m.name) + ".rec"), sdktest::StreamOf(m.make, clip));
    ASSERT_TRUE(port->OpenFile(file.string()));
    ASSERT_TRUE(port->Play());
    ASSERT_TRUE(sdktest::WaitFor([&] {
      int w = 0, h = 0;
      return port->GetPictureSize(&w, &h);
    }));
    const auto jpg = dir / (std::string(m.name) + ".jpg");
    ASSERT_TRUE(port->CapturePicture(jpg.string()));
    EXPECT_EQ(sdktest::ProbeImageSize(jpg), "640x360");
    port->CloseFile(true);
  }
}

}  // namespace
