#pragma once
// Preset names of the PTZ panel, kept per camera in "data/PTZ.xml": GB2312, the comment "Pay
// attention to, can not modify the contents!", root `Ver` 1; one element per device "_" + host
// (escaped where XML forbids, XmlName.h), under it "CH" + channel from 1, with "P1".."P255"
// (the names; only presets 1 to 32 are ever stored, an empty value is a cleared preset).
//
// Threads: one call at a time (the preview tool's, on the user-interface thread).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvel::mainwnd {

inline constexpr char kPresetFileComment[] = "Pay attention to, can not modify the contents!";
inline constexpr int kPresetCount = 255;

// The names of presets 1..255 of the camera (Channel from 0), None for a missing or empty one;
// an empty list when the file has no element of the camera; nothing when there is no file.
std::optional<std::vector<std::string>> LoadPresetNames(const std::string& Host, int Channel, const std::string& None,
                                                        std::filesystem::path File = {});
// Code 20 stores Name for preset Index (from 0), code 21 clears it. False when the file could
// not be written (the old one is then left as it was).
bool StorePresetName(const std::string& Host, int Channel, int Code, int Index, const std::string& Name,
                     std::filesystem::path File = {});

}  // namespace corvel::mainwnd
