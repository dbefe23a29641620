/*
 * Holds one device session for the dialog and lends it to the pages. A session starts in Login or
 * in Registered; both set login_ and take over the device's counts before a page loads, because
 * pages ask the dialog for them. Loads and saves run through Exchange, which counts running work
 * in busy_; while that is above 0, Login and Logout do nothing and registrations wait. When a
 * session ends, login_ goes to 0 and all pages are cleared, so one device's data can't reach the
 * next. Saves report through ReportSave, which may restart the device and so end the session.
 */
#include "plugins/marlin/config/RemoteConfigDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "plugins/marlin/MarlinCore.h"
#include "plugins/marlin/config/ConfigPages.h"
#include "plugins/marlin/config/DiskPages.h"
#include "plugins/marlin/config/RemoteDeviceDlg.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

// The dialogs alive, for the registration callback of the listener thread: it hands a
// registration only to a dialog that still exists, under the lock the destructor takes.
struct RegistrationHub {
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::set<CRemoteConfigDlg*>& Live() {
    static std::set<CRemoteConfigDlg*> live;
    return live;
  }
  static BOOL COMPAT_STDCALL OnRegistration(LONG login, char* record, intptr_t, intptr_t user) {
    // Until it is found in Live, the pointer is just a key: the dialog it names may already be
    // destroyed.
    auto* dialog = reinterpret_cast<CRemoteConfigDlg*>(user);
    // The queued call runs after this callback may have returned, so it carries its own copy. A
    // null record becomes zeros, which TakeDeviceInfo reads as no channels and no alarm ports.
    Block copy(sizeof(NETSDK_REG_RECORD), 0);
    if (record) std::memcpy(copy.data(), record, copy.size());
    std::lock_guard g(Lock());
    if (!Live().count(dialog)) return TRUE;
    // Queued to the dialog's thread; dropped by Qt when the dialog goes first.
    QMetaObject::invokeMethod(
        dialog, [dialog, login, copy = std::move(copy)] { dialog->Registered(login, copy); }, Qt::QueuedConnection);
    return TRUE;
  }
};

namespace {

struct TabSpec {
  const char* title;
  int template_id;
};

// The position in this table is the tab's index. Page(10), Page(15) and the list in ClearAllPages
// count on the order, so moving a row means changing those too.
constexpr TabSpec kTabs[kTabCount] = {
    {"Title.GeneralConfig", 129},
    {"Title.EncodeConfig", 130},
    {"Title.CommConfig", 131},
    {"Title.RecordConfig", 132},
    {"Title.NetCommonConfig", 133},
    {"Title.AlarmConfig", 134},
    {"Title.PtzConfig", 160},
    {"Title.CameraPara", 162},
    {"Title.UserManager", 103},
    {"Title.ChannelName", 165},
    {"车载功能", 166},
    {"Title.DigitalChannel", 181},
    {"Title.DisplayConfig", 173},
    {"Title.LogInfo", 180},
    {"Title.NetService", 109},
    {"Title.HDDManager", 184},
};

const std::map<LONG, const char*>& ErrorKeys() {
  static const std::map<LONG, const char*> keys = {
      {-10000, "Error.ReqErr"},
      {-10001, "Error.NoInit"},
      {-10002, "Error.ParamInvalid"},
      {-10003, "Error.HandleInvalid"},
      {-10004, "Error.ClearSDKError"},
      {-10005, "Error.Timeout"},
      {-10006, "Error.MallocErr"},
      {-10007, "Error.NetErr"},
      {-11000, "Error.VerUnmatch"},
      {-11001, "Error.Unsupport"},
      {-11200, "Error.OpenChnErr"},
      {-11201, "Error.CloseChnErr"},
      {-11202, "Error.SubConErr"},
      {-11203, "Error.SubConSendErr"},
      {-11300, "Error.NoPower"},
      {-11301, "Error.PwdErr"},
      {-11302, "Error.UserNotExisted"},
      {-11303, "Error.UserLock"},
      {-11304, "Error.InBlackList"},
      {-11305, "Error.HasLogined"},
      {-11306, "Error.NoLogin"},
      {-11307, "Error.NotFound"},
      {-11308, "Error.InputError"},
      {-11309, "AccountMSG.AccountUsed"},
      {-11310, "AccountMSG.EmptyName"},
      {-11311, "Error.NotFound"},
      {-11312, "Error.InUsing"},
      {-11313, "AccountMSG.TooLargeAuthority"},
      {-11314, "Error.PwdErr"},
      {-11315, "AccountMSG.PasswordMismatch"},
      {-11316, "AccountMSG.TryModifyResvUser"},
      {-11402, "Error.SetConfigFail"},
      {-11403, "Error.ConfigCharsetUnsupport"},
      {-11404, "Error.ConfigVerifyFail"},
      {-11405, "Error.ConfigNotFound"},
      {-11500, "Error.PauseFail"},
  };
  return keys;
}

}  // namespace

// Made without a parent; addTab in BuildPages hands the page to the tab control, which then owns
// it.
CConfigPage::CConfigPage(CRemoteConfigDlg* shell, int template_id) : QWidget(nullptr), shell_(shell) {
  setObjectName(QString::number(template_id));
}

void CConfigPage::AddSaveAndUpdate(int save_id, int update_id, std::function<void()> save, int y) {
  auto* save_button = AddButton(this, save_id, "LogType.SaveConfig", {470, y, 110, 28});
  auto* update_button = AddButton(this, update_id, "LogType.Update", {590, y, 110, 28});
  AddSaveButton(save_button);
  connect(save_button, &QPushButton::clicked, this, std::move(save));
  // For a page that implements Clear, a refresh that fails or runs without a session leaves it
  // blank and not showing old values.
  connect(update_button, &QPushButton::clicked, this, [this] {
    Clear();
    Load();
  });
}

void CConfigPage::AddSaveButton(QWidget* button) {
  save_buttons_.push_back(button);
  button->setEnabled(read_);
}

void CConfigPage::SetRead(bool read) {
  read_ = read;
  for (QWidget* b : save_buttons_) b->setEnabled(read);
}

bool CConfigPage::CheckRead() {
  if (read_) return true;
  ShowReadFailure();
  return false;
}

void CConfigPage::ShowReadFailure() {
  ShowMessage(this, "Error.GetConfigFail", "OneClick.Prompt");
}

void CConfigPage::Load() {
  const LONG login = shell_->LoginId();
  if (login <= 0) return;
  const auto reads = Reads();
  std::optional<std::vector<Block>> blocks;
  SetRead(false);
  shell_->Exchange([&] { blocks = ReadBlocks(login, reads); });
  // A read that does not count ends the load: the page keeps what it showed, and saves nothing.
  if (!blocks) {
    ShowReadFailure();
    return;
  }
  Show(*blocks);
  SetRead(true);
}

CRemoteConfigDlg::CRemoteConfigDlg(QWidget* parent) : QDialog(parent) {
  SetLanguageFile();
  setObjectName("102");
  setWindowTitle("Remote Config");
  setFixedSize(730, 700);
  BuildLoginRow();
  BuildPages();
  TranslateWindow(this);
  own_sdk_ = AcquireSdk();
  remote_device_ = std::make_unique<CRemoteDeviceDlg>(this);
  {
    std::lock_guard g(RegistrationHub::Lock());
    RegistrationHub::Live().insert(this);
  }
}

// The order matters: leaving Live first makes a late callback find no dialog, and the SDK goes
// last because the session and the listener need it to close.
CRemoteConfigDlg::~CRemoteConfigDlg() {
  {
    std::lock_guard g(RegistrationHub::Lock());
    RegistrationHub::Live().erase(this);
  }
  // First: a search it may run ends while the SDK is still up.
  remote_device_.reset();
  if (login_ > 0) NetSdkLogout(login_);
  login_ = 0;
  if (listening_) NetSdkStopRegServer();
  if (own_sdk_) NetSdkCleanup();
}

void CRemoteConfigDlg::BuildLoginRow() {
  address_label_ = AddLabel(this, 1607, "DeviceManage.IPAddress", {10, 12, 78, 22});
  address_ = AddEdit(this, 1044, {90, 10, 120, 24});
  AddLabel(this, -1, "DeviceManage.PortNum", {218, 12, 56, 22});
  port_ = AddEdit(this, 1001, {276, 10, 60, 24});
  AddLabel(this, -1, "DeviceManage.UserName", {344, 12, 64, 22});
  user_ = AddEdit(this, 1002, {410, 10, 90, 24});
  AddLabel(this, -1, "DeviceManage.Password", {508, 12, 64, 22});
  password_ = AddEdit(this, 1003, {574, 10, 140, 24});
  password_->setEchoMode(QLineEdit::Password);
  AddLabel(this, -1, "DeviceManage.LoginType", {10, 44, 78, 22});
  login_type_ = AddCombo(this, 1035, {90, 42, 90, 24});
  login_button_ = AddButton(this, 1004, "LogType.LogIn", {484, 40, 110, 28});
  login_button_->setDefault(true);
  logout_button_ = AddButton(this, 1006, "LogType.LogOut", {604, 40, 110, 28});
  logout_button_->setEnabled(false);
  port_->setText("34567");
  user_->setText("admin");
  // The item order has to match LoginType, since the handler casts the index: 2 is kDas. The
  // handler is connected after the combo is filled, so filling it starts nothing.
  login_type_->addItem("TCP", 0);
  login_type_->addItem("UDP", 1);
  login_type_->addItem("DAS", 2);
  login_type_->setCurrentIndex(0);
  connect(login_button_, &QPushButton::clicked, this, [this] { Login(); });
  connect(logout_button_, &QPushButton::clicked, this, [this] { Logout(); });
  connect(login_type_, &QComboBox::currentIndexChanged, this,
          [this](int index) { ChangeLoginType(static_cast<LoginType>(std::clamp(index, 0, 2))); });
}

void CRemoteConfigDlg::BuildPages() {
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("1008");
  tabs_->setGeometry(8, 76, 714, 616);
  tabs_->setUsesScrollButtons(true);
  for (int i = 0; i < kTabCount; ++i) {
    CConfigPage* page = MakePage(this, i);
    pages_[static_cast<size_t>(i)] = page;
    tabs_->addTab(page, Tr(kTabs[i].title));
  }
  tabs_->setCurrentIndex(0);
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index >= 0 && login_ > 0) LoadTab(index);
  });
}

void CRemoteConfigDlg::Preset(const std::string& address, uint16_t port, const std::string& user,
                              const std::string& password) {
  address_->setText(QString::fromStdString(address));
  port_->setText(QString::number(port));
  user_->setText(QString::fromStdString(user));
  password_->setText(QString::fromStdString(password));
}

void CRemoteConfigDlg::SelectTab(int index) {
  index = std::clamp(index, 0, kTabCount - 1);
  // Setting the index already selected emits no signal, so that case loads directly; loading in
  // both cases would read the page twice.
  if (tabs_->currentIndex() != index) {
    tabs_->setCurrentIndex(index);  // its change runs the load
  } else if (login_ > 0) {
    LoadTab(index);
  }
}

void CRemoteConfigDlg::LoadTab(int index) {
  if (CConfigPage* page = Page(index)) page->Load();
}

void CRemoteConfigDlg::Exchange(const std::function<void()>& work) {
  // A count and not a flag: if one exchange starts while another runs, the end of the inner one
  // must not make the dialog look idle.
  ++busy_;
  RunOnWorker(work);
  --busy_;
  // A registration that came meanwhile runs after this exchange, posted once (never re-posted
  // while the exchange's own loop runs, which would deliver it again at once).
  if (busy_ == 0 && !waiting_registrations_.empty() && !registrations_posted_) {
    registrations_posted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { TakeWaitingRegistrations(); }, Qt::QueuedConnection);
  }
}

void CRemoteConfigDlg::TakeWaitingRegistrations() {
  // Reset before the loop, because Registered loads a page, and that exchange may collect further
  // registrations and must be able to post again. Those go into the member, so the loop walks a
  // local list that can't change under it.
  registrations_posted_ = false;
  auto waiting = std::move(waiting_registrations_);
  waiting_registrations_.clear();
  for (const auto& [login, record] : waiting) Registered(login, record);
}

void CRemoteConfigDlg::TakeDeviceInfo(const uint8_t* info) {
  // Fills the first 816 bytes of the cache and leaves the 192 after them alone. The structure is
  // copied out because a registration's bytes lie inside a plain byte block, with no promise of
  // alignment. Negative counts become 0, so -1 video and 4 digital channels total 4, not 3.
  std::memcpy(cache_.data(), info, 816);
  NETSDK_DEVICEINFO d{};
  std::memcpy(&d, info, sizeof d);
  video_ = std::max(d.iVideoInChannel, 0);
  digital_ = std::max(d.iDigChannel, 0);
  alarm_in_ = std::max(d.iAlarmInPortNum, 0);
  alarm_out_ = std::max(d.iAlarmOutPortNum, 0);
}

void CRemoteConfigDlg::Login() {
  if (login_ > 0 || busy_) return;
  bool number = false;
  // The whole text must be a number: an empty field, -1 or 80a leaves number false. 0 and 65535
  // pass and 65536 is refused, so the later cast to WORD loses nothing.
  const uint port = port_->text().trimmed().toUInt(&number);
  if (!number || port > 65535) {
    ShowMessage(this, "Please enter an integer between 0 and 65535.");
    return;
  }
  // Widgets belong to the GUI thread, so their text is read before the worker starts.
  const std::string address = address_->text().toStdString();
  const std::string user = user_->text().toStdString();
  const std::string password = password_->text().toStdString();
  const int socket_type = login_type_->currentIndex() == 1 ? NETSDK_SOCKET_UDP : NETSDK_SOCKET_TCP;
  NETSDK_DEVICEINFO info{};
  LONG id = 0;
  LONG error = 0;
  Exchange([&] {
    NetSdkSetConnectTime(3000, 1);
    int code = 0;
    id = NetSdkLogin(address.c_str(), static_cast<WORD>(port), user.c_str(), password.c_str(), &info, &code,
                     socket_type);
    // Asked in the same piece of work, right after the failed login, so that no later call of this
    // dialog comes between.
    if (id <= 0) error = NetSdkGetLastError();
  });
  if (id <= 0) {
    login_ = 0;
    ShowMessage(this, error == NETSDK_PWD_ERR ? "Error.PwdErr" : "Error.NotFound");
    DebugPrintf("xm %d", static_cast<int>(error));
    return;
  }
  // The id and the counts must be in place before LoadTab, because pages read LoginId and
  // TotalChannels to build their requests.
  login_ = id;
  TakeDeviceInfo(reinterpret_cast<const uint8_t*>(&info));
  login_button_->setEnabled(false);
  logout_button_->setEnabled(true);
  LoadTab(tabs_->currentIndex());
}

void CRemoteConfigDlg::ClearPages(std::initializer_list<int> tabs) {
  for (int tab : tabs)
    if (CConfigPage* page = Page(tab)) page->Clear();
}

// In DAS mode the login button stays off, since sessions there come from the listener.
void CRemoteConfigDlg::EndSession() {
  login_ = 0;
  login_button_->setEnabled(login_type_->currentIndex() != static_cast<int>(LoginType::kDas));
  logout_button_->setEnabled(false);
  ClearAllPages();
}

// The list holds each index from 0 to 15 once. A tab added to kTabs is not picked up by itself and
// has to be added here.
void CRemoteConfigDlg::ClearAllPages() {
  // Every tab: none may go on showing the last device's data (or save it to the next device).
  ClearPages({0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 14, 8, 13, 11, 12, 15});
}

bool CRemoteConfigDlg::Logout() {
  if (login_ <= 0 || busy_) return false;
  BOOL ok = FALSE;
  const LONG login = login_;
  Exchange([&] { ok = NetSdkLogout(login); });
  // A refusal returns before EndSession, so the id, the buttons and the pages stay as they were.
  if (!ok) return false;
  EndSession();
  return true;
}

// Failure is tested first: if one block failed and another asked for a restart, the user is told
// of the failure and no restart is offered. Any answer but Yes leaves the session open and the
// device running.
void CRemoteConfigDlg::ReportSave(const SaveOutcome& outcome) {
  if (outcome.Failed()) {
    ShowMessage(this, "Error.SetConfigFail", "OneClick.Prompt");
    return;
  }
  if (!outcome.NeedsReboot()) {
    ShowMessage(this, "Error.SaveSuccess", "OneClick.Prompt");
    return;
  }
  if (ShowMessage(this, "ConfigNet.NeedReboot", "OneClick.Prompt", BoxKind::kYesNo) != kIdYes) return;
  RebootAndLogout();
}

bool CRemoteConfigDlg::RebootAndLogout(LONG wait) {
  const LONG login = login_;
  BOOL rebooted = FALSE;
  Exchange([&] {
    rebooted = NetSdkControlDevice(login, 0, wait);
    // A rebooting device closes the session from its side: the logout's answer says nothing.
    if (rebooted) NetSdkLogout(login);
  });
  if (!rebooted) {
    ShowMessage(this, "Error.RebootFail");
    return false;
  }
  EndSession();
  return true;
}

void CRemoteConfigDlg::SaveVehicleStateSort(const Block& block105) {
  const LONG login = login_;
  if (login <= 0 || block105.size() != 320) return;
  // The dialog edits the vehicle page's block 105: not read, nothing goes back.
  if (CConfigPage* vehicle = Page(10); vehicle && !vehicle->CheckRead()) return;
  LONG r = 0;
  Exchange([&] { r = NetSdkSetConfig(login, 105, -1, block105.data(), 320, kExchangeWait); });
  SaveOutcome outcome;
  if (!outcome.Add(r)) {
    ShowText(this, TranslateKey("Error.SetConfigFail") + " " + ShowSdkError(r), "OneClick.Prompt");
    return;
  }
  ReportSave(outcome);
}

// Unlike in ReportSave, a needed restart is not put as a question: it follows the message at once.
// Without a session, or with a command that is not 32 bytes long, nothing is sent or shown.
void CRemoteConfigDlg::SendDiskCommand(const Block& command) {
  constexpr LONG kDiskWait = 5000;
  const LONG login = login_;
  if (login <= 0 || command.size() != 32) return;
  LONG r = 0;
  Exchange([&] { r = NetSdkSetConfig(login, 29, -1, command.data(), 32, kDiskWait); });
  if (r > 0) {
    ShowMessage(this, "Error.SaveSuccess", "OneClick.Prompt");
    if (auto* disks = dynamic_cast<CHddManagerPage*>(Page(15))) disks->Refresh();
    return;
  }
  if (r == NETSDK_NEED_REBOOT) {
    // A first value of 2 selects the partition text; other commands show the plain success text
    // before the restart.
    const bool divide = GetI32(command, 0) == 2;
    ShowMessage(this, divide ? "HDDManager.PartitionNeedReboot" : "Error.SaveSuccess", "OneClick.Prompt");
    RebootAndLogout(kDiskWait);
    return;
  }
  // 0 is a refusal as the negative codes are; the device's reason follows the failure text.
  if (r == -11300 || r == NETSDK_TIMEOUT) {
    ShowText(this, ShowSdkError(r), "OneClick.Prompt");
    return;
  }
  ShowText(this, TranslateKey("Error.SetConfigFail") + " " + ShowSdkError(r), "OneClick.Prompt");
}

// Also runs on a change between TCP and UDP, with no listener to stop. An open session is then
// logged out and the pages cleared, so changing the login type to either of them ends the session.
void CRemoteConfigDlg::StopListener() {
  const BOOL stopped = listening_ ? NetSdkStopRegServer() : FALSE;
  // From here on, Registered drops registrations that are still queued or waiting.
  listening_ = false;
  // The row comes back whatever the stop said: without a listener there is nothing to wait for.
  for (QLineEdit* e : {address_, port_, user_, password_}) e->setEnabled(true);
  address_label_->setText(Tr("DeviceManage.IPAddress"));
  if (stopped || login_ > 0) {
    if (login_ > 0) NetSdkLogout(login_);
    login_ = 0;
    logout_button_->setEnabled(false);
    ClearAllPages();
  }
  login_button_->setEnabled(login_ <= 0);
}

void CRemoteConfigDlg::ChangeLoginType(LoginType type) {
  if (type == LoginType::kDas) {
    // A repeated call keeps the running listener; a failed start leaves listening_ false, so the
    // next call tries again. The dialog's address goes along as the user value and comes back in
    // OnRegistration.
    if (!listening_)
      listening_ = NetSdkStartRegServer(kRegistrationPort, &RegistrationHub::OnRegistration,
                                        reinterpret_cast<intptr_t>(this)) != 0;
    login_button_->setEnabled(false);
    for (QLineEdit* e : {address_, port_, user_, password_}) e->setEnabled(false);
    return;
  }
  StopListener();
}

void CRemoteConfigDlg::Registered(LONG login, const Block& record) {
  // A registration queued before the listener stopped can still arrive, and must not open a
  // session in another login mode.
  if (!listening_) return;
  // A load under way finishes first; the registration waits for its end without a turn of the
  // event loop of its own.
  if (busy_) {
    waiting_registrations_.emplace_back(login, record);
    return;
  }
  login_ = login;
  TakeDeviceInfo(record.data() + offsetof(NETSDK_REG_RECORD, info));
  login_button_->setEnabled(false);
  LoadTab(0);
}

void CRemoteConfigDlg::LoadOwnNetRecord() {
  const LONG login = login_;
  if (login <= 0) return;
  std::optional<Block> got;
  Exchange([&] { got = ReadBlock(login, {20, -1, static_cast<DWORD>(kNetSearchRecordSize), kExchangeWait}); });
  // A failed read is silent here and leaves the remote-device dialog with the record it had.
  if (!got) return;
  NetSearchRecord own{};
  std::memcpy(own.bytes, got->data(), sizeof own.bytes);
  remote_device_->SetOwnNetRecord(own);
}

std::string CRemoteConfigDlg::ShowSdkError(LONG code) {
  const auto& keys = ErrorKeys();
  if (auto it = keys.find(code); it != keys.end()) return TranslateKey(it->second);
  // The code is shown as a positive number: -12345 ends in (12345). It is widened first because
  // the lowest 32-bit value has no positive counterpart in 32 bits.
  return TranslateKey("Error.UnkownErr") + "(" + std::to_string(-static_cast<int64_t>(code)) + ")";
}

}  // namespace marlin
