#pragma once
// The pages of the remote-configuration dialog (RemoteConfigDlg.h), one class a tab, and the
// sub-pages of the alarm tab. Each page builds its controls from its template (every control
// named by its id), shows the blocks its load read, and saves through the shell's outcome.
// The pages of tabs 4, 7, 8, 11, 13, 14 and 15 have units of their own.

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plugins/marlin/config/RemoteConfigDlg.h"

class QButtonGroup;
class QCheckBox;
class QTabWidget;

namespace marlin {

// The page of a tab, as the shell creates it.
CConfigPage* MakePage(CRemoteConfigDlg* shell, int tab);

// Tab 0: the device's identity and its general settings (block 18).
class COMPAT_EXPORT CGeneralConfigPage : public CConfigPage {
 public:
  explicit CGeneralConfigPage(CRemoteConfigDlg* shell);
  void Load() override;
  void Clear() override;
  // Shows the device information record followed by block 18 (the shell's cache).
  void ShowRecord(const uint8_t* record);
  void Save();
  // "0:0:59", "1<day> 1:1:1"; empty for 0 (not reported).
  static QString RunTimeText(uint32_t seconds);
};

// Tab 1: the streams of each video channel within the device's encode capability.
class COMPAT_EXPORT CEncodeConfigPage : public CConfigPage {
 public:
  explicit CEncodeConfigPage(CRemoteConfigDlg* shell);
  void Clear() override;
  void Save();
  // Blocks 9, 68, 10, 50, 54 and the shell's cache (device information, then block 18).
  void SetData(const Block& b9, const Block& b68, const Block& b10, const Block& b50, const Block& b54,
               const Block& cache);
  bool CombinedActive() const { return combined_; }
  const Block& Streams() const { return b68_; }

 protected:
  std::vector<BlockRead> Reads() const override;
  void Show(std::vector<Block>& blocks) override;

 private:
  std::span<uint8_t> Stream(int channel, int kind);
  int Current() const { return current_; }
  int32_t Power(std::span<const uint8_t> stream) const;
  int32_t TotalPower() const;
  int32_t BitRateBudget() const;
  int32_t SingleBudget(int channel);
  void FillBoth();
  void FillKind(int kind);
  void AllFill(int kind);
  void StreamFill(int kind, std::span<uint8_t> rec, int32_t budget, uint32_t mask, std::optional<int32_t> limit,
                  int channel);
  void ReadStream(int kind, std::span<uint8_t> rec);
  void StoreChannel(int channel);
  void ShowAudio();
  void ChannelChanged();
  void ResolutionRecalc(int kind, int32_t budget);
  void ResolutionChanged(int kind);
  void MainResolutionChanged();
  void ExtraResolutionChanged();
  void FpsChanged(int kind);
  void MainFpsChanged();
  void ExtraFpsChanged();
  void ControlChanged(int kind);
  void MainControlChanged();
  void ExtraControlChanged();
  void QualityChanged(int kind);
  void MainQualityChanged();
  void ExtraQualityChanged();
  void ExtraBitRateChanged();

  Block b9_ = Block(144, 0), b68_ = Block(5632, 0), b10_ = Block(9132, 0), b50_ = Block(792, 0), b54_ = Block(8, 0);
  Block info_;
  Block all_ = Block(88, 0);
  std::string version_;
  int videos_ = 0, audios_ = 0, current_ = 0, mf_ = 25;
  bool ntsc_ = false, extra_ = false, combined_ = false, filling_ = false;
};

// ---- The alarm tab ------------------------------------------------------------------------

inline constexpr int kAlarmEntries = 64;

// One member of the alarm family (alarm input, motion, video loss, video blind): the entry list,
// the linkage fields of its block at L, and the member's own controls.
struct AlarmMember {
  int template_id;
  int block;
  uint32_t entry_size;
  uint32_t linkage;  // L
  bool per_input;    // entries are alarm inputs (else channels)
  bool sensitivity;  // list 1035 at +4, index + 1
  bool input_type;   // list 1517 at +4
  bool interval;     // edit 1044 at L + 84
  bool area;         // button 1401 (motion)
};

class COMPAT_EXPORT CAlarmFamilyPage : public QWidget {
 public:
  CAlarmFamilyPage(QWidget* parent, const AlarmMember& member);
  const AlarmMember& Member() const { return member_; }
  // The block's entries (64), the entry count, N, O and block 9 (block 13's grid on motion).
  void SetData(const std::vector<Block>& entries, int count, int channels, int outputs, const Block& abilities,
               int grid_rows = 0, int grid_columns = 0);
  void Collect();
  void Clear();
  std::vector<Block>& Entries() { return entries_; }
  int Shown() const { return shown_; }
  CEntryList* List() const { return list_; }

 private:
  void ShowEntry(int entry);
  void StoreInto(int entry);
  void ApplyEnable();
  void SelectionChanged(int selection);
  void LayoutButtons();
  int ButtonEntry() const;
  std::vector<Field> Fields() const;

  AlarmMember member_;
  CEntryList* list_ = nullptr;
  std::vector<Block> entries_;
  Block abilities_ = Block(144, 0);
  int count_ = 0, channels_ = 0, outputs_ = 0;
  int shown_ = 0;  // count_ when "All" is shown
  int grid_rows_ = 0, grid_columns_ = 0;
  std::vector<QWidget*> buttons_;
};

class COMPAT_EXPORT CAlarmOutputPage : public QWidget {
 public:
  explicit CAlarmOutputPage(QWidget* parent);
  void SetData(const Block* block28, int outputs);
  void Collect();
  Block& Data() { return block_; }

 private:
  void SetAll(int mode);
  Block block_ = Block(512, 0);
  int outputs_ = 0;
  std::vector<QObject*> columns_;
  std::vector<QButtonGroup*> groups_;
  std::vector<QCheckBox*> states_;
};

class COMPAT_EXPORT CAbnormalEventPage : public QWidget {
 public:
  explicit CAbnormalEventPage(QWidget* parent);
  // Blocks 97, 99, 100, 101, block 9, block 98.
  void SetData(const Block& b97, const Block& b99, const Block& b100, const Block& b101, const Block& abilities,
               const Block& b98);
  void Collect();
  void Clear();
  // Event 0..4: blocks 97, 98, 99, 100, 101.
  Block& EventBlock(int event) { return blocks_[static_cast<size_t>(event)]; }
  QComboBox* List() const;

 private:
  int SelectedEvent() const;
  void ShowEvent();
  void ApplyEnable();
  std::array<Block, 5> blocks_{Block(1884, 0), Block(1904, 0), Block(1884, 0), Block(1884, 0), Block(1884, 0)};
};

// Tab 5.
class COMPAT_EXPORT CAlarmConfigPage : public CConfigPage {
 public:
  explicit CAlarmConfigPage(CRemoteConfigDlg* shell);
  void Load() override;
  void Clear() override;
  void Save();
  // Sub-page 0..5; an index above 5 shows 5, a negative one 0.
  void ShowSubPage(int index);
  CAlarmFamilyPage* Family(int index) const { return family_[static_cast<size_t>(index)]; }
  CAlarmOutputPage* Output() const { return output_; }
  CAbnormalEventPage* Abnormal() const { return abnormal_; }
  QTabWidget* SubTabs() const { return tabs_; }

 private:
  QTabWidget* tabs_ = nullptr;
  std::array<CAlarmFamilyPage*, 4> family_{};  // input, motion, loss, blind
  CAlarmOutputPage* output_ = nullptr;
  CAbnormalEventPage* abnormal_ = nullptr;
  int channels_ = 0;
};

// Tab 3: record settings (block 23 per channel).
class COMPAT_EXPORT CRecordConfigPage : public CConfigPage {
 public:
  explicit CRecordConfigPage(CRemoteConfigDlg* shell);
  void Load() override;
  void Clear() override;
  void Save();
  std::vector<Block>& Records() { return records_; }
  // Checks the row after an edit of it was left (hour: true when an hour edit was left); after a
  // correction the focus returns to the edit left.
  void CheckRow(int row, bool hour, QWidget* left = nullptr);

 private:
  void ShowChannel(int channel);
  void ShowDay(int channel, int day);
  void StoreDay(int channel, int day);
  void StoreChannel(int channel);
  void ApplyMode();
  std::vector<Block> records_;
  int channels_ = 0;
  int current_ = 0;
  int day_ = 0;
  bool check_ = false;
};

// Tab 2: the serial port (block 22, names of block 12).
class COMPAT_EXPORT CCommConfigPage : public CConfigPage {
 public:
  explicit CCommConfigPage(CRemoteConfigDlg* shell);
  void Clear() override;
  void Save();

 protected:
  std::vector<BlockRead> Reads() const override;
  void Show(std::vector<Block>& blocks) override;

 private:
  Block block22_ = Block(104, 0);
  std::vector<QString> functions_;  // the device's own names, in list order
};

// Tab 6: PTZ settings per channel (block 21, protocols of block 11).
class COMPAT_EXPORT CPtzConfigPage : public CConfigPage {
 public:
  explicit CPtzConfigPage(CRemoteConfigDlg* shell);
  void Clear() override;
  void Save();
  Block& Settings() { return block21_; }

 protected:
  std::vector<BlockRead> Reads() const override;
  void Show(std::vector<Block>& blocks) override;

 private:
  void ShowChannel(int channel);
  void Store(int channel);
  Block block21_ = Block(3840, 0);
  int channels_ = 0;
  int current_ = 0;
};

// Tab 9: channel names (block 31) and, on a device of one analogue channel, its title (93).
class COMPAT_EXPORT CChannelNamePage : public CConfigPage {
 public:
  explicit CChannelNamePage(CRemoteConfigDlg* shell);
  void Clear() override;
  void Save();

 protected:
  std::vector<BlockRead> Reads() const override;
  void Show(std::vector<Block>& blocks) override;

 private:
  Block block31_ = Block(4096, 0);
  int count_ = 0;
};

// ---- The vehicle tab -----------------------------------------------------------------------

// Vehicle inputs (block 105, 320 bytes): ten rows of 20 bytes from 4 (in use 0, enabled 1, mode
// fixed 4, alarm input 8, mode 12); a row of controls for each row in use.
class COMPAT_EXPORT CVehicleInputPage : public QWidget {
 public:
  static constexpr int kRows = 10;
  CVehicleInputPage(CRemoteConfigDlg* shell, QWidget* parent);
  void SetData(const Block& block105, int inputs);
  // The rows into the block; false when a row in use has no controls.
  bool Collect();
  void DeleteRows();
  const Block& Data() const { return block_; }
  // The state selection dialog (button 1576) on the page's block.
  void SelectStates();
  void UpdateRowStates();

 private:
  void InputChanged(int row);
  CRemoteConfigDlg* shell_;
  Block block_ = Block(320, 0);
  int inputs_ = 0;
  bool building_ = false;
};

// Which vehicle states the device watches (template 168): the in-use bytes of rows 0 to 7.
class COMPAT_EXPORT CVehicleStateSortDlg : public QDialog {
 public:
  CVehicleStateSortDlg(CRemoteConfigDlg* shell, const Block& block105, QWidget* parent);
  void Ok();
  const Block& Data() const { return block_; }

 private:
  CRemoteConfigDlg* shell_;
  Block block_;
  bool changed_ = false;
};

// Delayed power on and off (block 106, 12 bytes): two flags at 0 and 1, two delays at 4 and 8.
class COMPAT_EXPORT CVehicleDelayPage : public QWidget {
 public:
  explicit CVehicleDelayPage(QWidget* parent);
  void SetData(const Block& block106);
  bool Collect();
  const Block& Data() const { return block_; }

 private:
  Block block_ = Block(12, 0);
};

// The device's text data stream: start and stop, each line replacing the last in edit 1044. The
// lines arrive on an SDK thread; the page's thread shows them, cut to kMaxText bytes.
class COMPAT_EXPORT CDeviceTextStreamPage : public QWidget {
 public:
  static constexpr size_t kMaxText = 4096;
  CDeviceTextStreamPage(CRemoteConfigDlg* shell, QWidget* parent);
  ~CDeviceTextStreamPage() override;
  void ShowLine(const QString& line);
};

// Tab 10.
class COMPAT_EXPORT CVehiclePage : public CConfigPage {
 public:
  explicit CVehiclePage(CRemoteConfigDlg* shell);
  void Clear() override;
  void Save();
  QTabWidget* SubTabs() const { return tabs_; }
  CVehicleDelayPage* Delay() const { return delay_; }

 protected:
  std::vector<BlockRead> Reads() const override;
  void Show(std::vector<Block>& blocks) override;

 private:
  QTabWidget* tabs_ = nullptr;
  CVehicleInputPage* input_ = nullptr;
  CVehicleDelayPage* delay_ = nullptr;
  CDeviceTextStreamPage* text_ = nullptr;
  bool offered_ = false;
};

// ---- The display tab -----------------------------------------------------------------------

class CCoverSettingDlg;

// Tab 12.
class COMPAT_EXPORT CDisplayConfigPage : public CConfigPage {
 public:
  explicit CDisplayConfigPage(CRemoteConfigDlg* shell);
  void Load() override;
  void Clear() override;
  void Save();
  // The 27408-byte buffer: block 31 at 0, 82 at 4096, 30 at 4112, 14 at 27152 + 4 i.
  void ShowBuffer(const Block& buffer, int videos);
  const Block& Buffer() const { return buffer_; }
  bool ScreenSupported() const { return screen_; }
  bool OverlaysSupported() const { return overlays_; }
  // Called with the cover dialog before it runs (a test places its areas or answers it).
  void SetCoverDialogHook(std::function<void(CCoverSettingDlg&)> hook) { cover_dialog_hook_ = std::move(hook); }
  void EditCovers();

 private:
  std::span<uint8_t> ChannelRecord(int channel);
  int CoverCount(int channel) const;
  void ShowUpper();
  void ShowLower();
  void ShowCoverButtons();
  void DeleteCoverButtons();
  void StoreCoverFlags(int channel);
  Block buffer_;
  Block names_ = Block(4096, 0);
  int videos_ = 0;
  int current_ = 0;
  bool titles_ = false, screen_ = false, overlays_ = false;
  std::vector<QCheckBox*> cover_buttons_;
  std::function<void(CCoverSettingDlg&)> cover_dialog_hook_;
};

// The serial and PTZ pages' line settings.
void FillLineLists(QWidget* page, int baud, int data_bits, int stop_bits, int parity);

}  // namespace marlin
