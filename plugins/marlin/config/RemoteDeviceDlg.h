#pragma once
// CRemoteDeviceDlg: the remote device of one digital channel (the camera or recorder whose stream
// the configured NVR pulls), with a LAN search for devices. The configuration window owns one;
// the digital channel sub-page runs it for a new entry or for an existing one.
//
// Threads: the dialog lives on the GUI thread. A search runs on the worker of CLanSearch, which
// then asks the dialog's thread to list what it found.

#include <QDialog>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "plugins/marlin/config/LanSearch.h"
#include "plugins/marlin/config/MarlinForm.h"

class QTreeWidget;

namespace marlin {

class CRemoteConfigDlg;

inline constexpr size_t kRemoteDeviceSize = 604;
// One remote-device entry of block 79, passed through as the device keeps it: the dialog edits
// its fields (offsets below), every other byte comes back as it was.
struct RemoteDeviceConfig {
  static constexpr size_t kUser = 1, kPassword = 65, kAddress = 129, kProtocol = 260, kPort = 264, kChannel = 268,
                          kName = 276, kType = 340, kStream = 344;
  static constexpr size_t kUserWidth = 64, kPasswordWidth = 64, kAddressWidth = 128, kNameWidth = 64;
  uint8_t bytes[kRemoteDeviceSize];
};
static_assert(sizeof(RemoteDeviceConfig) == kRemoteDeviceSize);

class COMPAT_EXPORT CRemoteDeviceDlg : public QDialog {
 public:
  explicit CRemoteDeviceDlg(CRemoteConfigDlg* shell);
  ~CRemoteDeviceDlg() override;

  // Runs the dialog modally (RunModal of MarlinForm): for the entry (copied), or without one for
  // a new entry named after rows + 1. True when it closed with OK.
  bool RunModal(const RemoteDeviceConfig* entry, int rows);
  // The entry: as edited after OK, as given after Cancel.
  void GetConfig(RemoteDeviceConfig* out) const;
  // Keeps the configured device's own record (the search never lists the device itself).
  void SetOwnNetRecord(const NetSearchRecord& own);

  // The handlers (public for the tests, which drive them as the controls do).
  void OnSearch();
  void OnSearchTimer();
  void OnResultClick();
  void OnPortChanged();
  void OnPortLeft();
  void OnOK();
  QTreeWidget* Results() const { return results_; }
  bool Searching() const { return search_.Running(); }

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnInitDialog();
  void OnShowWindow();
  void Capture(bool on);

  CRemoteConfigDlg* shell_;
  RemoteDeviceConfig entry_{};
  int new_index_ = -1;  // the index for a new entry's name; -1 for a given entry
  NetSearchRecord own_{};
  std::vector<NetSearchRecord> records_;          // the rows' records, in row order
  std::set<std::pair<QString, QString>> listed_;  // address and MAC text of each row
  QTreeWidget* results_ = nullptr;
  bool captured_ = false;
  CLanSearch search_;  // last: its worker ends before the rest of the dialog goes
};

}  // namespace marlin
