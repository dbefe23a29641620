#pragma once
// Tab 7: the image settings of each camera channel (block 94 per channel) within the camera's
// ability (block 95: the manual exposure speeds).

#include "plugins/marlin/config/RemoteConfigDlg.h"

namespace marlin {

class COMPAT_EXPORT CCameraParamPage : public CConfigPage {
 public:
  static constexpr uint32_t kAbilitySize = 176, kRecordSize = 84;
  static constexpr int kMaxChannels = 64, kMaxSpeeds = 43;

  explicit CCameraParamPage(CRemoteConfigDlg* shell);
  // The shell's load of the tab: blocks 95 and 94 of every channel, all whole, then Load.
  void Load() override;
  using CConfigPage::Load;
  void Load(const Block& ability, const std::vector<Block>& records, int channels);
  void Clear() override;
  void ShowChannel(int channel);
  void StoreChannel(int channel);
  void StoreShown();
  // Button 1: the shown values into the records, then every channel's record to the device.
  void Save();
  const std::vector<Block>& Records() const { return records_; }
  int Channels() const { return channels_; }

 private:
  void ChannelChanged(int index);
  void ExposureChanged();
  void FitLimitsRow();  // the exposure limits row, widened to its translated texts
  void ShowLimits(bool shown);
  Block ability_ = Block(kAbilitySize, 0);
  std::vector<Block> records_;
  int channels_ = 0;
  int selected_ = 0;  // channels_ for "All"
  bool showing_ = false;
};

}  // namespace marlin
