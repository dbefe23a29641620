#pragma once
// The device control drop-down of the main window: the devices of the tree with check boxes;
// "Reboot" and "Synchron time" run over the checked ones, one after the other, each row showing
// its outcome, and a notice sums the batch up. Closing the drop-down stops the batch before the
// next device. The device calls (login, reboot, clock) run on a worker thread while this thread
// keeps handling its events; the rows and the overlay change only here. GUI thread only.

#include <QPointer>
#include <atomic>
#include <functional>
#include <string>

#include "client/admin/widgets/DropDownForm.h"

class QLabel;
class QTreeWidget;
class TDVRMgr;

namespace corvel {

class TDeviceManager;
class TLogClass;

class TfrmDeviceControl : public TDropDownForm {
 public:
  explicit TfrmDeviceControl(QWidget* Owner);
  ~TfrmDeviceControl() override;

  // The action Tags of the links.
  static constexpr int kReboot = 0, kShutdown = 1, kSetTime = 100;

  void FormCreate();
  void FormShow();
  // The close query and the "Close" link stop the batch before the next device.
  void FormCloseQuery();
  void JcLabel5Click();
  // Tag 0 "Select All", 1 "Select None".
  void ONSelected(int Tag);
  // Runs the action of the link's Tag over the checked rows.
  void ONReboot(int Tag);
  void LoadDevices();
  // Checks or unchecks one row (a person's click on its box).
  void SetChecked(int Row, bool On);
  bool Running() const { return running_; }
  // The summing-up of the last batch, as its notice showed it.
  const std::string& LastResult() const { return last_result_; }

  // Set by the main window.
  TDeviceManager* DeviceManager = nullptr;
  TDVRMgr* DVRMgr = nullptr;
  TLogClass* OperationLog = nullptr;
  std::string UserName;
  // The logged-in user's right (group, item); empty: every right.
  std::function<bool(int Group, int Item)> HasRight;
  // Waits of the batch in milliseconds (before each device, after it, and before the notice).
  int WaitBefore = 50, WaitAfter = 1000, WaitAtEnd = 1000;

  QLabel* lbTitle = nullptr;
  QTreeWidget* lvDevice = nullptr;
  QLabel* lbSelectAll = nullptr;
  QLabel* lbSelectNone = nullptr;
  QLabel* lbReboot = nullptr;
  QLabel* lbShutdown = nullptr;
  QLabel* lbSetTimer = nullptr;
  QLabel* JcLabel5 = nullptr;
  QLabel* lbCount = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  std::atomic<bool> stop_{false};
  bool running_ = false;
  std::string last_result_;
};

}  // namespace corvel
