#pragma once
// Tab 11: the digital channels of a recorder that pulls video from other devices over the
// network. Three sub-pages: the configuration of each digital channel with its remote devices
// (block 79, 19356 bytes a channel), the channel modes the device offers (block 103) and the
// connection status of each channel (block 102, read only).
//
// Only what the load read goes back to the device: a channel whose record was not read is not
// sent, and a sub-tab whose block was not read has OK off.

#include <QWidget>
#include <vector>

#include "plugins/marlin/config/RemoteConfigDlg.h"

class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace marlin {

inline constexpr uint32_t kDigitalRecordSize = 19356, kModeBlockSize = 2056, kStatusBlockSize = 13696;
inline constexpr int kRemoteEntries = 32, kMaxDigitalChannels = 64, kMaxModes = 32, kMaxStatusRows = 32;

// Template 171: one digital channel at a time and its list of remote devices.
class COMPAT_EXPORT CDigitalChannelConfigPage : public QWidget {
 public:
  CDigitalChannelConfigPage(CRemoteConfigDlg* shell, QWidget* parent);
  // The records of the D channels (each kDigitalRecordSize) and which of them the load read;
  // then the reset.
  void SetData(std::vector<Block> records, std::vector<bool> read);
  // Channel list "1".."D", channel 0 shown; edits not stored into a record are dropped.
  void Reset();
  void Clear();
  // The controls into the current channel's record.
  void StoreControls();
  // Shows channel c (0 .. D-1) and makes it current; the list selects it.
  void ShowChannel(int c);

  std::vector<Block>& Records() { return records_; }
  bool WasRead(int channel) const;
  bool AnyRead() const;
  int Current() const { return current_; }
  QTreeWidget* List() const { return list_; }
  // The row's entry index in the current channel's record; -1 without such a row.
  int EntryOf(int row) const;

  // The device list's buttons and its double click (row), as the user gives them.
  void Add();
  void Edit(int row);
  void Delete();

 private:
  std::span<uint8_t> Record();
  std::span<uint8_t> Entry(int entry);
  bool Multi() const { return link_mode_ == 1; }
  int Rows() const;
  void RebuildRows();
  void SetRowTexts(QTreeWidgetItem* item, int number, int entry);
  void CheckRows();
  void KeepTourChecks();
  void Compact();
  void ApplyEnable();
  void ShowTour(bool shown);
  void LinkModeChanged(int mode);
  void RowCheckChanged(QTreeWidgetItem* item);
  void ChannelChanged(int selection);

  CRemoteConfigDlg* shell_;
  QTreeWidget* list_ = nullptr;
  std::vector<Block> records_;
  std::vector<bool> read_;
  int current_ = 0;
  int link_mode_ = 0;
  bool filling_ = false;
};

// Template 183: the modes of block 103; the checked row is the mode in use, always one.
class COMPAT_EXPORT CDigitalChannelModePage : public QWidget {
 public:
  explicit CDigitalChannelModePage(QWidget* parent);
  // The block as read; nullptr when it was not.
  void SetData(const Block* block103);
  void Clear();
  bool WasRead() const { return read_; }
  // The checked row into offset 2052 of the copy, which is returned.
  const Block& Collect();
  QTreeWidget* List() const { return list_; }
  // The checked row, -1 for none.
  int Checked() const;

 private:
  void RowChanged(QTreeWidgetItem* item);
  QTreeWidget* list_ = nullptr;
  Block block_ = Block(kModeBlockSize, 0);
  bool read_ = false;
  bool filling_ = false;
};

// Template 182: the channels' connection status (block 102), at most 32 rows.
class COMPAT_EXPORT CDigitalChannelStatusPage : public QWidget {
 public:
  explicit CDigitalChannelStatusPage(QWidget* parent);
  void SetData(const Block* block102);
  void Clear();
  bool WasRead() const { return read_; }
  QTreeWidget* List() const { return list_; }

 private:
  QTreeWidget* list_ = nullptr;
  bool read_ = false;
};

// Template 181: the tab control 1652 with the three sub-pages, refresh (1594) and OK (1).
class COMPAT_EXPORT CDigitalChannelPage : public CConfigPage {
 public:
  explicit CDigitalChannelPage(CRemoteConfigDlg* shell);
  void Load() override;
  void Clear() override;
  // OK: sub-tab 0 saves block 79, sub-tab 1 block 103, sub-tab 2 nothing.
  void Ok();
  QTabWidget* SubTabs() const { return tabs_; }
  CDigitalChannelConfigPage* Config() const { return config_; }
  CDigitalChannelModePage* Modes() const { return modes_; }
  CDigitalChannelStatusPage* Status() const { return status_; }

 private:
  void SaveChannels();
  void SaveMode();
  void UpdateOk();
  QTabWidget* tabs_ = nullptr;
  CDigitalChannelConfigPage* config_ = nullptr;
  CDigitalChannelModePage* modes_ = nullptr;
  CDigitalChannelStatusPage* status_ = nullptr;
};

}  // namespace marlin
