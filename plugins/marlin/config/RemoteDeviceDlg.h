#pragma once
// CRemoteDeviceDlg: the remote device of one digital channel (the camera or recorder whose stream
// the configured NVR pulls), with a LAN search for devices. The configuration window owns one;
// the digital channel sub-page runs it for a new entry or for an existing one.
//
// Threads: the dialog lives on the GUI thread. A search runs on a worker (CLanSearch), which only
// stores what it found under its lock and then asks the dialog's thread to list it. The worker
// never outlives the search object: its destructor waits for it (a search ends within 5 s).

#include <QDialog>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MarlinForm.h"

class QTreeWidget;

namespace marlin {

class CRemoteConfigDlg;

inline constexpr size_t kRemoteDeviceSize = 604;
inline constexpr size_t kNetSearchRecordSize = 144;

// One remote-device entry of block 79, passed through as the device keeps it: the dialog edits
// its fields (offsets below), every other byte comes back as it was.
struct RemoteDeviceConfig {
  static constexpr size_t kUser = 1, kPassword = 65, kAddress = 129, kProtocol = 260, kPort = 264, kChannel = 268,
                          kName = 276, kType = 340, kStream = 344;
  static constexpr size_t kUserWidth = 64, kPasswordWidth = 64, kAddressWidth = 128, kNameWidth = 64;
  uint8_t bytes[kRemoteDeviceSize];
};
static_assert(sizeof(RemoteDeviceConfig) == kRemoteDeviceSize);

// A device's network record as the LAN search lists it and as block 20 holds it.
struct NetSearchRecord {
  static constexpr size_t kHostName = 0, kHostIp = 64, kTcpPort = 80, kMacText = 109;
  static constexpr size_t kHostNameWidth = 64, kMacWidth = 32;
  uint8_t bytes[kNetSearchRecordSize];
};
static_assert(sizeof(NetSearchRecord) == kNetSearchRecordSize);

// A LAN search on a worker thread, at most one at a time. The SDK's search answers 400-byte
// records; their first 144 bytes (the network block) are kept.
class COMPAT_EXPORT CLanSearch {
 public:
  static constexpr size_t kMaxRecords = 100;
  static constexpr LONG kSearchWait = 5000;
  CLanSearch() = default;
  CLanSearch(const CLanSearch&) = delete;
  CLanSearch& operator=(const CLanSearch&) = delete;
  ~CLanSearch();

  // Starts a search; false (nothing started) while one runs. done runs on the worker once the
  // records are stored, as its last use of this object.
  bool Start(std::function<void()> done);
  bool Running() const { return running_.load(); }
  // The records of the last search that ended (and forgets them).
  std::vector<NetSearchRecord> Take();

 private:
  void Run(std::function<void()> done);
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::mutex lock_;
  std::vector<NetSearchRecord> found_;  // under lock_
};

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
  std::vector<NetSearchRecord> records_;         // the rows' records, in row order
  std::set<std::pair<QString, QString>> listed_;  // address and MAC text of each row
  QTreeWidget* results_ = nullptr;
  bool captured_ = false;
  CLanSearch search_;  // last: its worker ends before the rest of the dialog goes
};

}  // namespace marlin
