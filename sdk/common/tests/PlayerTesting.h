#pragma once
// What the player stand-ins' tests share: the simulator's clips cut into access units, streams
// and record files of a make written from them, FFmpeg's own decode as the reference, PSNR, and
// running ffprobe.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/debug.h"
#include "compat/message.h"
#include "compat/video_surface.h"
#include "sdk/common/media/MediaFormat.h"

namespace sdktest {

// Every trace line of the process while it lives (the debug sink); Text() gives them.
struct TraceCapture {
  TraceCapture() {
    compat::SetDebugSink([this](const std::string& line) {
      std::lock_guard<std::mutex> g(lock);
      text += line;
    });
  }
  ~TraceCapture() { compat::SetDebugSink(nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  std::string Text() {
    std::lock_guard<std::mutex> g(lock);
    return text;
  }
  std::mutex lock;
  std::string text;
};

struct Clip {
  int width = 0;
  int height = 0;
  int fps = 25;
  std::vector<std::vector<uint8_t>> units;  // access units
  std::vector<bool> keys;
};

std::filesystem::path FixtureDir();
// "main.h264" (640x360) or "sub.h264" (320x180) of the fixtures, at 25 fps.
Clip LoadClip(const std::string& name);
// Any Annex B file with an access-unit delimiter before every picture, of the given size.
Clip ClipOfFile(const std::filesystem::path& file, int width, int height);
// Makes such a file with ffmpeg (libx264, one key frame a second) and reads it; empty on failure.
Clip MakeClip(const std::filesystem::path& file, int width, int height, double seconds);
// The clip as a stream of the make: header, then one frame per access unit.
std::vector<uint8_t> StreamOf(sdkmedia::Make make, const Clip& clip);
// The frames only (no header), as a device session hands them on.
std::vector<uint8_t> FramesOf(sdkmedia::Make make, const Clip& clip);

// One decoded picture in contiguous I420.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> yuv;
};
// libavcodec's decode of the access units, one picture each.
std::vector<Picture> ReferenceDecode(const Clip& clip);
// A picture from the players' YV12 (Y, V, U) buffer.
Picture FromYV12(const uint8_t* buf, int width, int height);
// A JPEG decoded to I420 at its size (studio range, as the players' pictures); empty on failure.
Picture DecodeJpeg(const std::vector<uint8_t>& jpeg);
// PSNR of the luma and chroma planes together; 100 for identical pictures, 0 for other sizes.
double Psnr(const Picture& a, const Picture& b);
// The picture scaled (libswscale, bicubic) and converted to RGB32 at that size (BT.601 studio
// range): what a window of that size shows of it. Rows of width * 4 bytes.
std::vector<uint8_t> ReferenceRgb(const Picture& p, int width, int height);
// PSNR of the B, G and R bytes of two RGB32 pictures of one size (rows of width * 4 bytes in b,
// of stride bytes in a); 100 for identical ones.
double RgbPsnr(const uint8_t* a, int stride, const std::vector<uint8_t>& b, int width, int height);

// Runs a command; its standard output.
std::string Run(const std::string& command);
// ffprobe's width x height of an image file, e.g. "640x360"; empty when it cannot read it.
std::string ProbeImageSize(const std::filesystem::path& file);
// ffprobe's frame count of a raw H.264 file.
int ProbeFrameCount(const std::filesystem::path& file);

// Waits for a state that no callback announces, looking every millisecond; pred() at the end.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A window of the test's thread with a video surface of the client size; it records every
// message but the picture notices.
struct TestWindow {
  explicit TestWindow(int width = 0, int height = 0);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  struct Msg {
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
  };
  compat::MessageLoop loop;
  HWND hwnd = nullptr;
  compat::VideoSurfacePtr surface;
  std::vector<Msg> messages;  // the loop's thread only
};

// A fresh folder for the test's files.
std::filesystem::path TempDir();

}  // namespace sdktest
