/*
 * Cuts the key frame out of a stream block and has a separately loaded module turn it into a BMP
 * file. What KeyFrameOf returns is the input WritePictureBmp expects, and an empty buffer means
 * "no picture" in both. WritePictureBmp gets the module's entry from PictureWriter, which keeps
 * the outcome of its single load attempt, good or bad, in function statics.
 */
#include "sdk/NetSDK/NetSdkPicture.h"

#include <memory>
#include <mutex>

#include "compat/com.h"
#include "compat/library.h"
#include "sdk/common/media/MediaFormat.h"

namespace netsdk {

namespace {

const char kHere = 0;  // an address inside this library, to find its folder

// Loaded once, on the first capture, and kept for the life of the process.
PictureWriteFn PictureWriter(std::string* error) {
  static std::once_flag once;
  static std::unique_ptr<compat::Library> module;
  static PictureWriteFn write = nullptr;
  static std::string why;
  // A failed load is not tried again: later calls skip the lambda and report the reason kept in
  // why.
  std::call_once(once, [] {
    const auto path = compat::ModulePath(&kHere).parent_path() / kPictureModule;
    module = compat::Library::Load(path.string(), &why);
    if (module) write = module->Entry<PictureWriteFn>(kPictureEntry);
    if (module && !write) why = std::string(kPictureModule) + " has no " + kPictureEntry;
  });
  if (!write && error) *error = why;
  return write;
}

}  // namespace

std::vector<uint8_t> KeyFrameOf(std::span<const uint8_t> block) {
  const size_t header = sdkmedia::FrameHeaderSize(sdkmedia::Make::kXM);
  sdkmedia::FrameInfo info;
  uint32_t payload = 0;
  if (block.size() < header ||
      !sdkmedia::ParseFrameHeader(sdkmedia::Make::kXM, block.data(), block.size(), &info, &payload))
    return {};
  // A block may run on past its frame; a payload it does not hold in full is refused.
  if (!info.key || header + payload > block.size()) return {};
  return std::vector<uint8_t>(block.begin() + static_cast<long>(header),
                              block.begin() + static_cast<long>(header + payload));
}

bool WritePictureBmp(std::span<const uint8_t> au, const std::filesystem::path& file, std::string* error) {
  if (au.empty()) {
    if (error) *error = "no picture yet";
    return false;
  }
  const PictureWriteFn write = PictureWriter(error);
  if (!write) return false;
  // Zeroed so that a failure without a reason gives an empty text.
  char why[256] = {};
  if (write(au.data(), au.size(), file.c_str(), why, sizeof why) == 1) return true;
  if (error) *error = why;
  return false;
}

}  // namespace netsdk
