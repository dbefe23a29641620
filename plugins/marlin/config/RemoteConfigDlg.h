#pragma once
// CRemoteConfigDlg: the remote-configuration dialog of an XM device (Marlin_NetConfig). The shell
// owns the device session (a login over TCP or UDP, or a device that registers at the listener
// on port 9400 in "DAS" mode), the sixteen pages in a tab control, the load of a page's blocks
// when its tab is selected while logged in, and the one outcome of every save.
//
// Threads: the dialog lives on the GUI thread. Device exchanges run on a worker while the dialog
// paints and takes no input (RunOnWorker); the registration callback of the SDK's listener
// thread hands its work to the dialog's thread.
//
// The SDK: the dialog uses the plug-in's running SDK; when the plug-in has not started it, the
// dialog starts it with the plug-in's own callbacks for its lifetime. It never sets the SDK's
// message callback, so the plug-in's alarm callback keeps working during and after the dialog.

#include <QDialog>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/marlin/config/MarlinForm.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace marlin {

class CRemoteConfigDlg;
class CRemoteDeviceDlg;

// A page of the dialog: created as a child of the tab control; the shell calls Load when its tab
// is selected while logged in, and Clear at logout.
class COMPAT_EXPORT CConfigPage : public QWidget {
 public:
  CConfigPage(CRemoteConfigDlg* shell, int template_id);
  CRemoteConfigDlg* Shell() const { return shell_; }

  // The tab's load: by default the reads of Reads(), on a worker; all of them counted: Show.
  // A read that does not count shows "Error.GetConfigFail" and leaves the page unread.
  virtual void Load();
  virtual void Clear() {}

  // Whether the page holds its blocks as the device gave them. A page that does not can save
  // nothing: its save buttons are off, and a save shows the failure and sends nothing (a block
  // never read would go back zero-filled, wiping what the page does not show).
  bool WasRead() const { return read_; }
  void SetRead(bool read);
  // True when the page was read; else shows the read failure.
  bool CheckRead();
  void ShowReadFailure();

 protected:
  // The page's save and refresh buttons at the bottom right: save runs save, refresh clears the
  // page and loads it again.
  void AddSaveAndUpdate(int save_id, int update_id, std::function<void()> save, int y = 520);
  // A button that saves what the page read: on only while the page is read.
  void AddSaveButton(QWidget* button);
  virtual std::vector<BlockRead> Reads() const { return {}; }
  virtual void Show(std::vector<Block>&) {}

 private:
  CRemoteConfigDlg* shell_;
  bool read_ = false;
  std::vector<QWidget*> save_buttons_;
};

inline constexpr int kTabCount = 16;
inline constexpr uint16_t kRegistrationPort = 9400;
inline constexpr int kCacheSize = 816 + 192;

enum class LoginType { kTcp = 0, kUdp = 1, kDas = 2 };

class COMPAT_EXPORT CRemoteConfigDlg : public QDialog {
 public:
  explicit CRemoteConfigDlg(QWidget* parent = nullptr);
  ~CRemoteConfigDlg() override;

  // The login row's values (the arguments of Marlin_NetConfig).
  void Preset(const std::string& address, uint16_t port, const std::string& user, const std::string& password);

  LONG LoginId() const { return login_; }
  int VideoChannels() const { return video_; }
  int DigitalChannels() const { return digital_; }
  int TotalChannels() const { return video_ + digital_; }
  int AlarmInputs() const { return alarm_in_; }
  int AlarmOutputs() const { return alarm_out_; }
  // The device information record (816 bytes) followed by block 18 (192 bytes).
  Block& Cache() { return cache_; }

  CConfigPage* Page(int tab) const { return tab >= 0 && tab < kTabCount ? pages_[static_cast<size_t>(tab)] : nullptr; }
  QTabWidget* Tabs() const { return tabs_; }
  // Selects the tab (clamped to 0..15); logged in, its load runs.
  void SelectTab(int index);
  // Runs the tab's load (a page's refresh button).
  void LoadTab(int index);

  // The login button, the logout button and the login type combo.
  void Login();
  // Logs out; false (nothing changed) when the SDK refuses.
  bool Logout();
  void ChangeLoginType(LoginType type);
  bool Busy() const { return busy_ > 0; }

  // The common outcome of a page's save: any failure "Error.SetConfigFail"; else a reboot
  // needed: the question "ConfigNet.NeedReboot", and on Yes the reboot and the logout (or
  // "Error.RebootFail"); else "Error.SaveSuccess".
  void ReportSave(const SaveOutcome& outcome);
  // Restarts the device (NetSdkControlDevice code 0) and ends the session; "Error.RebootFail"
  // when the device refuses (the session stays).
  bool RebootAndLogout(LONG wait = kExchangeWait);
  // The disk page's command (block 29, 32 bytes): sent, its outcome shown; on success the disk
  // page refreshes, -11401 restarts the device.
  void SendDiskCommand(const Block& command);
  // The state selection dialog's block 105: above 0 saved, -11401 the restart question, any other
  // result "Error.SetConfigFail" with the SDK's text.
  void SaveVehicleStateSort(const Block& block105);
  // A device exchange of a page: on a worker, the dialog painting meanwhile.
  void Exchange(const std::function<void()>& work);

  // The remote-device dialog the digital channel pages run (made and freed with this dialog).
  CRemoteDeviceDlg& RemoteDeviceDialog() { return *remote_device_; }
  // Logged in: reads block 20 (channel -1, 144 bytes) and, when it came whole, hands it to the
  // remote-device dialog as the device's own record.
  void LoadOwnNetRecord();

  // The translated text of an SDK error code.
  static std::string ShowSdkError(LONG code);

 private:
  friend struct RegistrationHub;
  void BuildLoginRow();
  void BuildPages();
  void TakeDeviceInfo(const uint8_t* info);
  void EndSession();
  void ClearPages(std::initializer_list<int> tabs);
  void ClearAllPages();
  void Registered(LONG login, const Block& record);
  // The registrations that came during an exchange, in order, once it has ended.
  void TakeWaitingRegistrations();
  void StopListener();

  QLineEdit* address_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* login_button_ = nullptr;
  QPushButton* logout_button_ = nullptr;
  QComboBox* login_type_ = nullptr;
  QLabel* address_label_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  std::array<CConfigPage*, kTabCount> pages_{};

  LONG login_ = 0;
  int video_ = 0, digital_ = 0, alarm_in_ = 0, alarm_out_ = 0;
  Block cache_ = Block(kCacheSize, 0);
  bool listening_ = false;
  bool own_sdk_ = false;
  int busy_ = 0;
  // Registrations that arrived while an exchange ran; handed on once, when the last one ends.
  std::vector<std::pair<LONG, Block>> waiting_registrations_;
  bool registrations_posted_ = false;
  std::unique_ptr<CRemoteDeviceDlg> remote_device_;
};

}  // namespace marlin
