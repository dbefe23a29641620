// Snapshot files without a camera: the name rules, the BMP layouts (the 16-bit 101 × 2 case) and
// a YUV picture converted so that ffprobe reads it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compat/bytes.h"
#include "media/vireo/RenderRecord.h"
#include "tests/support/TestHome.h"

namespace {

using namespace vireo;

// Calls the snapshot functions directly on made-up pictures, with no player or channel behind
// them. The BMP tests write a file, read it back whole and compare its size and header fields with
// values worked out by hand, with ffprobe as a second reader for one picture. The memory test
// checks the same row padding in a caller's buffer.
std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Snapshot, FileNames) {
  // A .jpg ending is replaced, a .bmp ending in any case is kept, and any other name gets .bmp
  // added. The dot in "dir.d/a" belongs to the folder and is not taken for an extension.
  const std::pair<std::string, std::string> cases[] = {
      {"a.jpg", "a.bmp"},       {"a.BMP", "a.BMP"}, {"a", "a.bmp"},
      {"a.jpeg", "a.jpeg.bmp"}, {"x.Bmp", "x.Bmp"}, {"dir.d/a", "dir.d/a.bmp"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(SnapshotFileName(path), name) << path;
}

TEST(Snapshot, BmpLayoutsAndSizes) {
  const auto dir = corvel::test::HomeDir();
  struct Case {
    int format, width, height;
    uint32_t offset, row, bits;
  };
  // Rows are padded to a multiple of 4 bytes: 101 pixels take 202 bytes at 16 bits, stored as 204,
  // and 303 at 24 bits, stored as 304. The 16-bit files start their pixels 8 bytes later, at 66
  // instead of 58. The YUV pictures are written as 24-bit RGB, so 100 pixels make 300 bytes.
  const Case cases[] = {
      {23, 101, 2, 66, 204, 16}, {25, 101, 2, 66, 204, 16},          {26, 101, 2, 58, 304, 24},
      {22, 101, 2, 58, 404, 32}, {kFormatYV12, 100, 2, 58, 300, 24}, {kFormatYUY2, 100, 2, 58, 300, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<uint8_t> picture(PictureBytes(c.format, c.width, c.height), 0x80);
    TSnapshotRequest request;
    const auto path = dir / ("s" + std::to_string(c.format));
    std::snprintf(request.path, sizeof request.path, "%s", path.c_str());
    TFrameInfo info{};
    info.width = static_cast<uint16_t>(c.width);
    info.height = static_cast<uint16_t>(c.height);
    ASSERT_EQ(WriteBmpSnapshot(c.format, request, picture.data(), static_cast<uint32_t>(picture.size()), info), 0);
    const auto bytes = ReadAll(path.string() + ".bmp");
    ASSERT_EQ(bytes.size(), c.offset + c.row * c.height);
    EXPECT_EQ(compat::LoadLE32(&bytes[2]), bytes.size());  // the real size, which readers check
    EXPECT_EQ(compat::LoadLE32(&bytes[10]), c.offset);
    // A negative height marks a BMP whose rows run from top to bottom.
    EXPECT_EQ(static_cast<int32_t>(compat::LoadLE32(&bytes[22])), -c.height);
    EXPECT_EQ(compat::LoadLE16(&bytes[28]), c.bits);
    EXPECT_EQ(compat::LoadLE32(&bytes[34]), c.row * c.height);
    if (c.bits == 16) {
      // The first colour mask is red, which tells 5-6-5 (0xF800) from 5-5-5 (0x7C00).
      EXPECT_EQ(compat::LoadLE32(&bytes[54]), c.format == 23 ? 0xF800u : 0x7C00u);
    }
    // Compression 3 says that colour masks follow the header; 0 is plain RGB.
    EXPECT_EQ(compat::LoadLE32(&bytes[30]), c.bits == 16 ? 3u : 0u);
  }
  // A grey YV12 picture comes out grey, in a file ffprobe reads at its size.
  std::vector<uint8_t> grey(PictureBytes(kFormatYV12, 64, 48));
  std::fill(grey.begin(), grey.begin() + 64 * 48, 126);
  // Chroma of 128 is neutral, so red, green and blue come out equal.
  std::fill(grey.begin() + 64 * 48, grey.end(), 128);
  TSnapshotRequest request;
  std::snprintf(request.path, sizeof request.path, "%s", (dir / "grey.jpg").c_str());
  TFrameInfo info{};
  info.width = 64;
  info.height = 48;
  ASSERT_EQ(WriteBmpSnapshot(kFormatYV12, request, grey.data(), static_cast<uint32_t>(grey.size()), info), 0);
  const auto bytes = ReadAll(dir / "grey.bmp");
  ASSERT_EQ(bytes.size(), 58u + 64 * 3 * 48);
  // A row of 64 × 3 = 192 bytes needs no padding, so every byte from 58 on is a colour value. The
  // tolerance of 3 admits a conversion that keeps luma at 126 as well as one that expands video
  // range, 1.164 × (126 - 16) = 128.
  for (size_t i = 58; i < bytes.size(); ++i) ASSERT_NEAR(bytes[i], 126, 3) << i;
  const std::string cmd =
      "ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + (dir / "grey.bmp").string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[64] = {};
  const size_t n = fread(out, 1, sizeof out - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(out, n), "64,48\n");
  // A folder that cannot be written: the error code, no file.
  std::vector<uint8_t> rgb(PictureBytes(26, 64, 48), 0x40);
  std::snprintf(request.path, sizeof request.path, "%s", (dir / "missing" / "x.bmp").c_str());
  EXPECT_EQ(WriteBmpSnapshot(26, request, rgb.data(), static_cast<uint32_t>(rgb.size()), info),
            static_cast<int>(0x80070006u));
  // A buffer shorter than the format's layout of the picture is refused, and nothing is read
  // beyond it: the YV12 picture's 4,609 bytes as 24-bit RGB (9,216 needed).
  std::snprintf(request.path, sizeof request.path, "%s", (dir / "short.bmp").c_str());
  EXPECT_EQ(WriteBmpSnapshot(26, request, grey.data(), static_cast<uint32_t>(grey.size()), info), -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "short.bmp"));
  // A length barely too small is refused just like one far too small.
  EXPECT_EQ(WriteBmpSnapshot(26, request, rgb.data(), static_cast<uint32_t>(rgb.size()) - 2, info), -1);
}

TEST(Snapshot, CaptureToMemoryPadsRowsAndRefusesYv12) {
  std::vector<uint8_t> picture(PictureBytes(23, 101, 2), 0x11);
  TFrameInfo info{};
  info.width = 101;
  info.height = 2;
  // Two padded rows of 204 bytes. The 0xEE fill shows that the zero checked below was written by
  // the capture and not left over.
  std::vector<uint8_t> out(408, 0xEE);
  int count = 0;
  ASSERT_EQ(CaptureToMemory(23, info, picture.data(), &count, out.data()), 0);
  EXPECT_EQ(count, 408);
  EXPECT_EQ(out[201], 0x11);
  EXPECT_EQ(out[202], 0);  // the row's padding
  // The second row starts at 204, after two padding bytes, and not at 202.
  EXPECT_EQ(out[204], 0x11);
  EXPECT_EQ(CaptureToMemory(kFormatYV12, info, picture.data(), &count, out.data()), -2);
}

}  // namespace
