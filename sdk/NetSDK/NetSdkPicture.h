#pragma once
// The still picture of a live channel (NetSdkCapturePlayPicture): the channel keeps its last key
// frame as it arrives; a capture decodes it (libavcodec), scales it to 352 x 288 (libswscale)
// and writes it as a 24-bit BMP, replacing the file only once it is complete. The decoding lives
// in its own module (libNetSDKPicture.so beside libNetSDK), loaded on the first capture.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace netsdk {

inline constexpr int kPictureWidth = 352;
inline constexpr int kPictureHeight = 288;

// The access unit of an XM stream block when it is a key frame (empty otherwise).
std::vector<uint8_t> KeyFrameOf(std::span<const uint8_t> block);

// Decodes the H.264 access unit and writes the BMP; false (and *error) when it does not decode
// or the file cannot be written.
bool WritePictureBmp(std::span<const uint8_t> access_unit, const std::filesystem::path& file, std::string* error);

// The module's entry: 1 when the BMP is written; 0 with the reason in error (cut to error_size).
inline constexpr char kPictureModule[] = "libNetSDKPicture.so";
inline constexpr char kPictureEntry[] = "NetSdkPictureWriteBmp";
using PictureWriteFn = int (*)(const uint8_t* access_unit, size_t size, const char* file, char* error,
                               size_t error_size);

}  // namespace netsdk
