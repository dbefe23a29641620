// Tabs 4 and 14: the wired network settings with the card priority, and the network services.
#include "plugins/marlin/config/NetPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>
#include <cstring>

#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// Used as the factory pointer in kServices. The dialog is created without a parent, so ownership
// passes to the caller, which stores it in dialogs_.
template <class T>
CNetServiceDlg* Make() {
  return new T();
}

constexpr int kWifi = 13;
// Start of the per-service flag bytes in block 9. The flag of a service lies at this offset plus
// its code: code 5 is byte 26.
constexpr size_t kServiceFlags = 21;
constexpr uint32_t kRestartBlock = 47;
// The Wi-Fi interface's DHCP byte in block 37. The wired page keeps its own DHCP choice in byte 0
// of the same block number.
constexpr size_t kWifiDhcp = 66;

// Each row gives the code, text key, block number, block size and dialog factory. The code also
// indexes dialogs_, opened_, the flag bytes and the save results, so it must stay below
// kServiceCodes. The size must be exact: ReadBlock rejects a reply of any other length, and Save
// sends that many bytes. Code 4 has no factory, so it can be listed but not opened.
const NetService kServices[] = {
    {0, "ConfigNet.IPSetting", 36, 516, Make<CNetIpFilterDlg>},
    {2, "ConfigNet.DDNS", 38, 1680, Make<CNetDdnsDlg>},
    {3, "ConfigNet.EmailConfig", 39, 716, Make<CNetEmailDlg>},
    {4, "ConfigNet.MulticastConfig", 0, 0, nullptr},
    {5, "ConfigNet.NtpConfig", 41, 216, Make<CNetNtpDlg>},
    {6, "ConfigNet.PPPoE", 42, 212, Make<CNetPppoeDlg>},
    {8, "ConfigNet.ARSPConfig", 57, 1720, Make<CNetArspDlg>},
    {9, "ConfigNet.Wireless", 59, 268, Make<CNetWirelessDlg>},
    {10, "ConfigNet.MobileConfig", 60, 208, Make<CNetMobileDlg>},
    {11, "ConfigNet.UPNP", 65, 16, Make<CNetUpnpDlg>},
    {12, "ConfigNet.FTP", 44, 472, Make<CNetFtpDlg>},
    {13, "ConfigNet.Wifi", 66, 284, Make<CNetWifiDlg>},
    {14, "ConfigNet.AlarmCenter", 69, 1380, Make<CNetAlarmCenterDlg>},
    {16, "ConfigNet.XingWang", 72, 80, Make<CNetSyncPlatformDlg>},
    {17, "ConfigNet.ShiSou", 73, 336, Make<CNetPlatformIdDlg>},
    {18, "ConfigNet.VVEye", 74, 336, Make<CNetCorpPlatformDlg>},
    {19, "ConfigNet.RTSP", 81, 412, Make<CNetRtspDlg>},
    {20, "ConfigNet.ShortMsg", 75, 56, Make<CNetShortMsgDlg>},
    {21, "ConfigNet.MultiMedia", 76, 140, Make<CNetMultiMediaDlg>},
    {22, "ConfigNet.DAS", 104, 264, Make<CNetDasDlg>},
    {23, "ConfigNet.NetInfo", 110, 144, Make<CNetInfoDlg>},
    {24, "ConfigNet.GodEye", 113, 140, Make<CNetDualServerDlg>},
};

// The names of failed services, by code.
const char* FailureName(int code) {
  if (code == 1) return "ConfigNet.DHCP";
  if (code == 7) return "ConfigNet.DNSConfig";
  if (code == 15) return "ConfigNet.Mega";
  // Other codes take their name from the service table; a code without a row gives null, which the
  // caller must test.
  const NetService* s = CNetServicePage::Service(code);
  return s ? s->key : nullptr;
}

}  // namespace

// ---- Service list --------------------------------------------------------------------------

const NetService* CNetServicePage::Service(int code) {
  // The codes have gaps, so a code is not a row index and the table has to be searched.
  for (const NetService& s : kServices)
    if (s.code == code) return &s;
  return nullptr;
}

CNetServicePage::CNetServicePage(CRemoteConfigDlg* shell) : CConfigPage(shell, 109) {
  auto* list = new QListWidget(this);
  list->setObjectName("1613");
  list->setGeometry(20, 20, 600, 480);
  // The dialogs are made once, here, and stored by code. They live as long as the page, and
  // opening a service only reloads and shows its dialog.
  for (const NetService& s : kServices)
    if (s.make) dialogs_[static_cast<size_t>(s.code)].reset(s.make());
  AddSaveAndUpdate(1096, 1097, [this] { Save(); });
  connect(list, &QListWidget::itemDoubleClicked, this, [this, list](QListWidgetItem* item) { Open(list->row(item)); });
  TranslateWindow(this);
}

CNetServicePage::~CNetServicePage() = default;

QListWidget* CNetServicePage::List() const {
  return Ctl<QListWidget>(this, 1613);
}

CNetServiceDlg* CNetServicePage::Dialog(int code) const {
  // Gives null both for a code out of range and for a service without a dialog, so callers need
  // just one test.
  return code >= 0 && code < kServiceCodes ? dialogs_[static_cast<size_t>(code)].get() : nullptr;
}

void CNetServicePage::Clear() {
  SetRead(false);
  List()->clear();
  // With no service marked as opened, Save has nothing to send. The dialogs are only hidden, not
  // destroyed, and Open loads them again before they are shown.
  opened_.fill(false);
  for (auto& d : dialogs_)
    if (d) d->hide();
}

void CNetServicePage::Fill(const Block& block9) {
  List()->clear();
  // The flag of the highest code must lie inside the block. A shorter block leaves the list empty
  // instead of being read past its end.
  if (block9.size() < kServiceFlags + kServiceCodes) return;
  for (int code = 0; code < kServiceCodes; ++code) {
    if (block9[kServiceFlags + static_cast<size_t>(code)] == 0 || !Service(code)) continue;
    auto* item = new QListWidgetItem(Tr(Service(code)->key), List());
    // Rows exist only for flagged services, so a row number says nothing about the code. With just
    // codes 0 and 5 flagged, row 1 is code 5, and Open reads that code back from here.
    item->setData(Qt::UserRole, code);
  }
}

std::string CNetServicePage::BuildTimeText(const Block& b) {
  char text[64];
  // Zero padding gives each part a fixed width, so comparing two such texts as strings orders them
  // by time. WifiGate relies on this. The caller must pass a block of at least 220 bytes.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", GetI32(b, 192), GetI32(b, 196), GetI32(b, 200),
                GetI32(b, 208), GetI32(b, 212), GetI32(b, 216));
  return text;
}

void CNetServicePage::WifiGate(CNetWifiDlg* wifi) {
  // Start from the older state, so a failed read below cannot leave the answer of a previous
  // opening in force.
  wifi->SetNewerDevice(false);
  const LONG login = Shell()->LoginId();
  std::optional<Block> b17, b37;
  Shell()->Exchange([&] {
    b17 = ReadBlock(login, {17, 0, 816});
    // The time part makes a build of the named day itself compare greater: "2012-06-22 00:00:00"
    // is longer than "2012-06-22" with the same beginning. Builds from that day on therefore go on
    // to read block 37, and earlier ones do not.
    if (b17 && std::strcmp(BuildTimeText(*b17).c_str(), "2012-06-22") > 0) b37 = ReadBlock(login, {37, -1, 132});
  });
  // An unreadable device information counts as an older device: no DHCP choice is offered.
  if (!b37) return;
  // The whole block is kept, because Save changes one byte of it and sends all 132 back.
  block37_ = *b37;
  have37_ = true;
  wifi->SetNewerDevice(true);
  wifi->SetDhcp(block37_[kWifiDhcp] != 0);
}

void CNetServicePage::Open(int row) {
  QListWidgetItem* item = List()->item(row);
  if (!item) return;
  const int code = item->data(Qt::UserRole).toInt();
  const NetService* s = Service(code);
  CNetServiceDlg* dialog = Dialog(code);
  if (!s || !dialog) return;
  const LONG login = Shell()->LoginId();
  if (auto* wifi = dynamic_cast<CNetWifiDlg*>(dialog)) {
    // The gate does its own exchange and sets the DHCP state before the service's block is read
    // and loaded below.
    WifiGate(wifi);
    wifi->SetLogin(login);
  }
  std::optional<Block> block, providers;
  Shell()->Exchange([&] {
    block = ReadBlock(login, {s->block, -1, s->size});
    // The DDNS dialog needs a second block, the providers, and LoadBoth takes the two together.
    // The read is skipped when the first one has already failed.
    if (block && code == 2) providers = ReadBlock(login, {15, -1, 324});
  });
  // A service whose block could not be read is not opened: its dialog would hold a zero block,
  // and its OK would send that over every field of the service on the device.
  const bool ddns = dynamic_cast<CNetDdnsDlg*>(dialog) != nullptr;
  if (!block || (ddns && !providers)) {
    // The dialog may still be marked from an earlier successful opening. Dropping the mark keeps
    // Save from sending its old contents.
    opened_[static_cast<size_t>(code)] = false;
    dialog->hide();
    ShowReadFailure();
    return;
  }
  if (ddns) {
    dynamic_cast<CNetDdnsDlg*>(dialog)->LoadBoth(*block, *providers);
  } else {
    dialog->Load(*block);
  }
  // show() returns at once, so nothing is collected here. Save later takes the data of each dialog
  // marked as opened.
  dialog->show();
  opened_[static_cast<size_t>(code)] = true;
}

void CNetServicePage::Save() {
  const LONG login = Shell()->LoginId();
  // Without a login nothing could be sent; a save then would report what never happened.
  if (login <= 0) return;
  // Zero means "nothing sent" and counts as no failure below. A write that fails must therefore be
  // stored as a negative number.
  std::array<LONG, kServiceCodes> results{};
  bool restart = false;
  Shell()->Exchange([&] {
    for (int code = 0; code < kServiceCodes; ++code) {
      CNetServiceDlg* dialog = Dialog(code);
      const NetService* s = Service(code);
      // Only a service that was loaded from the device and then changed is sent; the others keep
      // their zero result.
      if (!opened_[static_cast<size_t>(code)] || !dialog || !dialog->Changed() || !s) continue;
      LONG r = NetSdkSetConfig(login, s->block, -1, dialog->Data().data(), s->size, kExchangeWait);
      auto* wifi = dynamic_cast<CNetWifiDlg*>(dialog);
      // The second write follows when the first succeeded, asked for a reboot or timed out. After
      // any other error the DHCP byte is not sent.
      if (wifi && wifi->NewerDevice() && have37_ && (r >= 1 || r == NETSDK_NEED_REBOOT || r == NETSDK_TIMEOUT)) {
        // The DHCP choice of the Wi-Fi interface lives in block 37: it goes with the service.
        block37_[kWifiDhcp] = wifi->Dhcp() ? 1 : 0;
        const LONG r37 = NetSdkSetConfig(login, 37, -1, block37_.data(), 132, kExchangeWait);
        // A failure of the second write replaces the result of the first, so the service counts as
        // failed. A result of 0 becomes -1 to keep it negative.
        if (r37 != NETSDK_NEED_REBOOT && r37 < 1) r = r37 < 0 ? r37 : -1;
        // A reboot request from block 37 is carried over a plain success, so that the test below
        // sees it.
        if (r37 == NETSDK_NEED_REBOOT && r >= 1) r = r37;
      }
      // A reboot request counts as saved. For Wi-Fi a timeout is treated the same way, and both
      // lead to the restart question after the loop.
      if (r == NETSDK_NEED_REBOOT || (wifi && r == NETSDK_TIMEOUT)) {
        r = 1;
        restart = true;
      }
      // 0 is a refusal: it fails as the negative codes do.
      results[static_cast<size_t>(code)] = r < 1 ? std::min<LONG>(r, -1) : r;
    }
  });
  if (restart) {
    // Only a Yes sends the restart block, which carries no data: null buffer, size 0.
    if (ShowMessage(this, "ConfigNet.NeedReboot", "OneClick.Prompt", BoxKind::kYesNo) == kIdYes)
      Shell()->Exchange([&] { NetSdkSetConfig(login, kRestartBlock, -1, nullptr, 0, kExchangeWait); });
    return;
  }
  // The names of failed services follow the failure text, with commas only between them. If codes
  // 5 and 12 fail, the text ends with the NTP name, a comma and the FTP name.
  std::string text = TranslateKey("Error.SetConfigFail");
  bool failed = false;
  for (int code = 0; code < kServiceCodes; ++code) {
    if (results[static_cast<size_t>(code)] >= 0) continue;
    if (failed) text += ",";
    failed = true;
    if (const char* name = FailureName(code)) text += TranslateKey(name);
  }
  ShowText(this, failed ? text : TranslateKey("Error.SaveSuccess"), "OneClick.Prompt");
  opened_.fill(false);
}

// ---- Network common --------------------------------------------------------------------------

namespace {

// The HTTP port (1179) lies before the TCP port (1177) in the block, the reverse of their order on
// the form. No range is given here; the upper limit of 65535 comes from the textChanged handlers
// in the constructor.
constexpr Field kNetFields[] = {
    {1058, 64, FieldKind::kIpv4},  {1059, 68, FieldKind::kIpv4},  {1060, 72, FieldKind::kIpv4},
    {1179, 76, FieldKind::kInt32}, {1177, 80, FieldKind::kInt32}, {1038, 108, FieldKind::kCheck8, 1},
};
constexpr Field kDnsFields[] = {{1061, 0, FieldKind::kIpv4}, {1062, 4, FieldKind::kIpv4}};
// In the order of the address bytes, which is not the order of the ids. Show and Save both rely on
// it, and 1045 must stay last as the one editable byte.
constexpr int kMacEdits[] = {1046, 1047, 1048, 1049, 1044, 1045};
// The MAC address is stored as text from here to the end of the 144-byte block, directly after the
// check byte at 108.
constexpr uint32_t kMacText = 109;

}  // namespace

CNetCommonPage::CNetCommonPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 133) {
  int y = 20;
  auto row = [&](int id, const char* key, bool address) {
    AddLabel(this, -1, key, {20, y + 2, 150, 20});
    if (address) {
      AddIpv4(this, id, {180, y, 180, 24});
    } else {
      AddEdit(this, id, {180, y, 180, 24}, true);
    }
    y += 32;
  };
  AddLabel(this, -1, "ConfigNet.Netcard", {20, y + 2, 150, 20});
  AddCombo(this, 1034, {180, y, 180, 24});
  y += 32;
  AddCheck(this, 1037, "ConfigNet.DHCPEnable", {20, y, 300, 24});
  y += 32;
  row(1058, "ConfigNet.IPaddr", true);
  row(1059, "ConfigNet.NetMask", true);
  row(1060, "ConfigNet.DefaultGateWay", true);
  AddLabel(this, -1, "ConfigNet.DNSTIP", {20, y + 2, 340, 20});
  y += 28;
  row(1061, "ConfigNet.PrimaryDNS", true);
  row(1062, "ConfigNet.SecondaryDNS", true);
  AddLabel(this, -1, "ConfigNet.MAC", {20, y + 2, 150, 20});
  for (int i = 0; i < 6; ++i) {
    auto* e = AddEdit(this, kMacEdits[i], {180 + i * 44, y, 32, 24}, false, i < 5);
    if (i < 5) AddLabel(this, -1, ":", {214 + i * 44, y + 2, 8, 20});
    (void)e;
  }
  y += 32;
  row(1177, "ConfigNet.TcpPort", false);
  row(1179, "ConfigNet.HttpPort", false);
  AddCheck(this, 1038, "ConfigNet.HighSpeedDownload", {20, y, 300, 24});
  y += 32;
  AddLabel(this, -1, "ConfigNet.TransferPolicy", {20, y + 2, 150, 20});
  AddCombo(this, 1035, {180, y, 180, 24});
  y += 32;
  AddLabel(this, 1587, "ConfigNet.NetPre", {20, y + 2, 150, 20});
  auto* setup = AddButton(this, 1584, "PtzControl.Setup", {180, y, 100, 26});
  AddSaveAndUpdate(1096, 1097, [this] { Save(); });
  TranslateWindow(this);
  connect(setup, &QPushButton::clicked, this, [this] { EditPriority(); });
  connect(Ctl<QCheckBox>(this, 1037), &QCheckBox::clicked, this, [this] { ApplyDhcp(); });
  for (int id : {1177, 1179}) {
    auto* e = Ctl<QLineEdit>(this, id);
    // Corrects the text while it is typed: "70000" becomes "65535". setText emits textChanged
    // again, but 65535 is not above the limit, so it ends there.
    connect(e, &QLineEdit::textChanged, this, [e] {
      bool ok = false;
      if (e->text().toLongLong(&ok) > 65535 && ok) e->setText("65535");
    });
  }
  auto* last = Ctl<QLineEdit>(this, 1045);
  // textEdited fires only for user input, so the setText inside does not call this handler again.
  // A third character brings back the byte read from the device.
  connect(last, &QLineEdit::textEdited, this, [this, last] {
    if (last->text().size() > 2) {
      last->setText(DeviceLastByte());
      last->setFocus();
    }
  });
  // Catches what the length test lets through: a single digit "A" or a pair such as "G1" is
  // replaced by the device's byte when editing ends.
  connect(last, &QLineEdit::editingFinished, this, [this, last] {
    const QString t = last->text();
    if (t.isEmpty()) return;
    static const QRegularExpression hex("^[0-9a-fA-F]{2}$");
    if (!hex.match(t).hasMatch()) last->setText(DeviceLastByte());
  });
  // Must come after all controls exist, since it looks them up by id.
  Clear();
}

// Show takes the blocks by position, so this order and the indices there must change together.
std::vector<BlockRead> CNetCommonPage::Reads() const {
  return {{20, 0, 144}, {43, 0, 8}, {37, 0, 132}, {107, 0, 64}, {108, 0, 1}};
}

QString CNetCommonPage::DeviceLastByte() const {
  // In "00:11:22:33:44:55" each byte takes three characters with its colon, so the sixth starts at
  // 5 * 3 = 15, giving "55".
  return GetText(b20_, kMacText, 144 - kMacText).mid(15);
}

void CNetCommonPage::ApplyDhcp() {
  const bool dhcp = Ctl<QCheckBox>(this, 1037)->isChecked();
  // The DNS addresses stay editable under DHCP; only address, mask and gateway are locked.
  for (int id : {1058, 1059, 1060}) Ctl(this, id)->setEnabled(!dhcp);
}

void CNetCommonPage::Clear() {
  SetRead(false);
  Ctl<QComboBox>(this, 1034)->clear();
  Ctl<QComboBox>(this, 1035)->clear();
  for (int id : {1177, 1179}) Ctl<QLineEdit>(this, id)->clear();
  for (int id : kMacEdits) Ctl<QLineEdit>(this, id)->clear();
  Ctl<QCheckBox>(this, 1038)->setChecked(false);
  Ctl<QCheckBox>(this, 1037)->setChecked(false);
  // setChecked does not emit clicked, so the enabled state of the address fields has to be updated
  // by hand.
  ApplyDhcp();
  for (int id : {1058, 1059, 1060, 1061, 1062}) Ctl<CIpv4Edit>(this, id)->SetValue(0);
}

void CNetCommonPage::Show(std::vector<Block>& blocks) {
  b20_ = blocks[0];
  b43_ = blocks[1];
  b37_ = blocks[2];
  // A block of another size is ignored, so the page's copy keeps its length and its former
  // contents.
  if (blocks[3].size() == b107_.size()) b107_ = blocks[3];
  b108_ = blocks[4].empty() ? 0 : blocks[4][0];
  auto* card = Ctl<QComboBox>(this, 1034);
  card->clear();
  card->addItem(Tr("ConfigNet.Wirecard"), 0);
  card->setCurrentIndex(0);
  auto* policy = Ctl<QComboBox>(this, 1035);
  FillCombo(policy, {"ConfigNet.Adaptive", "ConfigNet.QualityPre", "ConfigNet.FluencyPre"}, true);
  const int p = GetI32(b20_, 104);
  // A value outside 0..2 selects nothing. Save then leaves the value in b20_ as it was read.
  policy->setCurrentIndex(p >= 0 && p < 3 ? p : -1);
  ShowFields(this, kNetFields, b20_);
  ShowFields(this, kDnsFields, b43_);
  Ctl<QCheckBox>(this, 1037)->setChecked(b37_[0] != 0);
  ApplyDhcp();
  const QString mac = GetText(b20_, kMacText, 144 - kMacText);
  // Two characters from every third position: for i = 2 these are characters 6 and 7, the third
  // byte.
  for (int i = 0; i < 5; ++i) Ctl<QLineEdit>(this, kMacEdits[i])->setText(mac.mid(i * 3, 2));
  Ctl<QLineEdit>(this, 1045)->setText(mac.mid(15));
  Ctl(this, 1587)->setVisible(b108_ != 0);
  Ctl(this, 1584)->setVisible(b108_ != 0);
}

void CNetCommonPage::Save() {
  // Clear empties the card list and Show fills it, so an empty selection means there is nothing
  // loaded to save.
  if (!CheckRead() || Ctl<QComboBox>(this, 1034)->currentIndex() < 0) return;
  b37_[0] = Ctl<QCheckBox>(this, 1037)->isChecked() ? 1 : 0;
  CollectFields(this, kNetFields, b20_);
  if (Ctl<QComboBox>(this, 1035)->currentIndex() >= 0) PutI32(b20_, 104, Ctl<QComboBox>(this, 1035)->currentIndex());
  CollectFields(this, kDnsFields, b43_);
  QStringList parts;
  for (int id : kMacEdits) parts << Ctl<QLineEdit>(this, id)->text();
  const QString mac = parts.join(':');
  PutText(b20_, kMacText, 144 - kMacText, mac);
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  SaveOutcome outcome;
  bool read = false;
  Shell()->Exchange([&] {
    // The block is read again and only this page's fields are laid over it, so other bytes that
    // changed on the device since the page was filled are not overwritten with old values.
    auto fresh = ReadBlock(login, {20, 0, 144});
    if (!fresh) return;
    read = true;
    Block& b = *fresh;
    for (uint32_t at : {64u, 68u, 72u, 76u, 80u, 104u}) std::memcpy(b.data() + at, b20_.data() + at, 4);
    b[108] = b20_[108];
    // The search stops at 34 characters, so text and NUL together fit the 35-byte field. A MAC of
    // 17 characters copies 18 bytes, and the bytes after them stay as freshly read.
    const size_t n = strnlen(reinterpret_cast<const char*>(b20_.data() + kMacText), 144 - kMacText - 1);
    std::memcpy(b.data() + kMacText, b20_.data() + kMacText, n + 1);
    // Any refusal or error stops the save: the later blocks would describe another network.
    if (!outcome.Add(NetSdkSetConfig(login, 20, 0, b.data(), 144, kExchangeWait))) return;
    if (!outcome.Add(NetSdkSetConfig(login, 43, 0, b43_.data(), 8, kExchangeWait))) return;
    outcome.Add(NetSdkSetConfig(login, 37, 0, b37_.data(), 132, kExchangeWait));
  });
  // A fresh read that failed sent nothing: the operator sees it as any other page shows it.
  if (!read) return ShowReadFailure();
  Shell()->ReportSave(outcome);
}

void CNetCommonPage::EditPriority() {
  // The dialog edits the page's copy of block 107: without a read it would send zeros.
  if (!CheckRead()) return;
  CNetCardPriorityDlg dialog(Shell(), b107_, this);
  // When a hook is set it receives the dialog instead of exec. The dialog lives on the stack, so
  // the hook must not keep the reference.
  if (priority_hook_) {
    priority_hook_(dialog);
    return;
  }
  dialog.exec();
}

// ---- Card priority -----------------------------------------------------------------------------

namespace {
constexpr const char* kCards[] = {"ConfigNet.Wirecard", "ConfigNet.Wireless", "ConfigNet.Wifi"};
// Offsets in block 107 of each card's int32 position, in the same order as kCards. The shared
// index is the card number stored in the list items.
constexpr uint32_t kCardPosition[] = {12, 20, 28};
}  // namespace

CNetCardPriorityDlg::CNetCardPriorityDlg(CRemoteConfigDlg* shell, const Block& block107, QWidget* parent)
    : QDialog(parent), shell_(shell), block_(block107) {
  setObjectName("170");
  setWindowTitle(Tr("对话"));
  auto* enable = AddCheck(this, 1588, "", {20, 20, 24, 24});
  // The page has a label 1587 too. The lookups do not clash, because Ctl searches direct children
  // only and this dialog's controls are one level below the page's.
  AddLabel(this, 1587, "ConfigAlarm.Enable", {48, 22, 200, 20});
  auto* list = new QTreeWidget(this);
  list->setObjectName("1586");
  list->setGeometry(20, 52, 240, 120);
  list->setHeaderHidden(true);
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  auto* up = AddButton(this, 1583, "PtzControl.Up", {270, 60, 80, 26});
  auto* down = AddButton(this, 1581, "PtzControl.Down", {270, 96, 80, 26});
  auto* ok = AddButton(this, 1, "OneClick.OK", {170, 190, 80, 28});
  auto* cancel = AddButton(this, 2, "User.Cancel", {260, 190, 80, 28});
  resize(370, 230);
  TranslateWindow(this);
  ShowRows();
  enable->setChecked(block_[0] != 0);
  auto visible = [this, enable] {
    for (int id : {1586, 1583, 1581}) Ctl(this, id)->setVisible(enable->isChecked());
  };
  // Called once by hand, because setChecked above does not emit the clicked signal that the
  // handler is connected to.
  visible();
  connect(enable, &QCheckBox::clicked, this, visible);
  connect(list, &QTreeWidget::itemClicked, this, [this, list] {
    const auto rows = list->selectionModel()->selectedRows();
    selected_ = rows.isEmpty() ? -1 : rows.front().row();
  });
  connect(up, &QPushButton::clicked, this, [this] { Up(); });
  connect(down, &QPushButton::clicked, this, [this] { Down(); });
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QTreeWidget* CNetCardPriorityDlg::List() const {
  return Ctl<QTreeWidget>(this, 1586);
}

void CNetCardPriorityDlg::ShowRows() {
  List()->clear();
  for (int i = 0; i < 3; ++i) {
    const int position = GetI32(block_, kCardPosition[i]);
    auto* item = new QTreeWidgetItem(QStringList{Tr(kCards[i])});
    // The row changes when the user moves a card, so the item itself carries the card number that
    // Ok needs.
    item->setData(0, Qt::UserRole, i);
    const int count = List()->topLevelItemCount();
    List()->insertTopLevelItem(position >= 0 && position < count ? position : count, item);
  }
}

void CNetCardPriorityDlg::Move(int by) {
  List()->setFocus();
  const int to = selected_ + by;
  // Without the first test, no selection (-1) and a step down would give target 0 and pass the
  // range check.
  if (selected_ < 0 || to < 0 || to >= List()->topLevelItemCount()) return;
  // Taking the item out shifts the rows behind it up, and the target counts in the shortened list.
  // Moving A down in A, B, C leaves B, C, and inserting at 1 gives B, A, C.
  QTreeWidgetItem* item = List()->takeTopLevelItem(selected_);
  List()->insertTopLevelItem(to, item);
  List()->setCurrentItem(item);
  item->setSelected(true);
  // selected_ otherwise changes only on a mouse click, so it is updated here to let repeated
  // presses keep moving the same card.
  selected_ = to;
}

void CNetCardPriorityDlg::Up() {
  Move(-1);
}

void CNetCardPriorityDlg::Down() {
  Move(1);
}

void CNetCardPriorityDlg::Ok() {
  // Turns the visible order back into positions by card. With the order Wi-Fi, wired, wireless,
  // offset 28 gets 0, offset 12 gets 1 and offset 20 gets 2.
  for (int row = 0; row < List()->topLevelItemCount(); ++row) {
    const int card = List()->topLevelItem(row)->data(0, Qt::UserRole).toInt();
    PutI32(block_, kCardPosition[card], row);
  }
  const LONG login = shell_->LoginId();
  if (login > 0) {
    LONG r = 0;
    shell_->Exchange([&] { r = NetSdkSetConfig(login, 107, 0, block_.data(), 64, kExchangeWait); });
    SaveOutcome outcome;
    outcome.Add(r);
    shell_->ReportSave(outcome);
  }
  accept();
}

}  // namespace marlin
