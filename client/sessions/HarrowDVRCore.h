#pragma once
// THarrowDVR: the session of an ONVIF camera (class code 6) over the plug-in Harrow: the plug-in
// session on the ONVIF row (pluginmakes::kOnvifMake: one login, the stream header the plug-in
// sends itself (HXVS, whose width and height the sub channel keeps), PTZ codes passed as they are,
// the colour block 4097 scaled to 0..255, and the OSD, network and compression slots answering
// true without asking the device). No handler is attached to the ONVIF notify window: a broken
// session is found by the reconnect thread's pings, the plug-in posts no notice.

#include <array>

#include "client/sessions/PluginDVRCore.h"

class THarrowDVR : public TPluginMakeDVR<pluginmakes::kOnvifMake> {
 public:
  // The colour block's words (brightness, saturation, contrast, hue) for the panel's values: each
  // 0..100 as v * 255 / 100, and 50 (the panel's default) as -1: the device keeps its own value.
  static std::array<int32_t, 4> ColorWords(int Brightness, int Contrast, int Saturation, int Hue) {
    return pluginmakes::ColourWords4097(Brightness, Contrast, Saturation, Hue);
  }
  // The PTZ speed the plug-in gets: 0 becomes 1, except for the preset commands 30 to 32.
  static int PtzSpeed(uint16_t Command, uint16_t Speed) {
    return pluginmakes::PtzValue(pluginmakes::kOnvifMake, false, Command, Speed);
  }
};
