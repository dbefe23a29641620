/*
 * A modal form edits one fixed-size device record and can take its address and port from a LAN
 * search. RunModal copies the given entry or a zeroed one and resets the controls, then showing
 * the window lays the entry's fields over those defaults; OnOK writes the controls back into the
 * same bytes for GetConfig to hand out. OnSearch starts the worker, whose end is queued to the GUI
 * thread, where OnSearchTimer builds the rows. The rows, records_ and listed_ must be cleared and
 * grown together, because OnResultClick finds a record by its row number.
 */
#include "plugins/marlin/config/RemoteDeviceDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>

#include "plugins/marlin/config/RemoteConfigDlg.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// Serves both as the value of a fresh form and as the replacement for an empty, zero or negative
// port.
constexpr uint16_t kDefaultPort = 34567;
constexpr int kMaxPort = 65535;

// The port edit's value; text of more digits than any port is simply "too large".
int64_t PortValue(const QLineEdit* edit) {
  const QString text = edit->text().trimmed();
  if (text.isEmpty()) return 0;
  bool ok = false;
  const qlonglong v = text.toLongLong(&ok);
  if (ok) return v;
  // toLongLong fails for overflow and for garbage alike, so the digits tell them apart:
  // 99999999999999999999 gives INT64_MAX and is later cut to 65535, while 12a gives 0 and later
  // becomes the default.
  const bool digits = std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
  return digits ? INT64_MAX : 0;
}

QString AddressText(const NetSearchRecord& r) {
  const uint8_t* ip = r.bytes + NetSearchRecord::kHostIp;
  return QString("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
}

QString MacText(const NetSearchRecord& r) {
  return GetText(r.bytes, NetSearchRecord::kMacText, NetSearchRecord::kMacWidth);
}

// Address and MAC must both match, so two devices that share an address but differ in MAC count as
// two.
bool SameDevice(const NetSearchRecord& a, const NetSearchRecord& b) {
  return std::memcmp(a.bytes + NetSearchRecord::kHostIp, b.bytes + NetSearchRecord::kHostIp, 4) == 0 &&
         MacText(a) == MacText(b);
}

}  // namespace

// ---- CRemoteDeviceDlg ---------------------------------------------------------------------

CRemoteDeviceDlg::CRemoteDeviceDlg(CRemoteConfigDlg* shell) : QDialog(nullptr), shell_(shell) {
  setObjectName("172");
  setFixedSize(560, 460);
  AddLabel(this, -1, "DigitalChannel.CfgName", {16, 18, 110, 22});
  AddEdit(this, 1595, {130, 16, 140, 24});
  AddLabel(this, -1, "Desktop.DevType", {290, 18, 110, 22});
  AddCombo(this, 1596, {404, 16, 140, 24});
  AddLabel(this, -1, "DigitalChannel.RemoteChannel", {16, 50, 110, 22});
  AddEdit(this, 1048, {130, 48, 140, 24}, true);
  AddLabel(this, -1, "DeviceManage.IPAddress", {290, 50, 110, 22});
  AddEdit(this, 1046, {404, 48, 140, 24});
  AddLabel(this, -1, "DeviceManage.PortNum", {16, 82, 110, 22});
  auto* port = AddEdit(this, 1001, {130, 80, 140, 24}, true);
  AddLabel(this, -1, "DeviceManage.UserName", {290, 82, 110, 22});
  AddEdit(this, 1002, {404, 80, 140, 24});
  AddLabel(this, -1, "ConfigNet.Protocol", {16, 114, 110, 22});
  AddCombo(this, 1597, {130, 112, 140, 24});
  AddLabel(this, -1, "DigitalChannel.Stream", {290, 114, 110, 22});
  AddCombo(this, 1101, {404, 112, 140, 24});
  AddLabel(this, -1, "DeviceManage.Password", {16, 146, 110, 22});
  AddEdit(this, 1049, {130, 144, 140, 24})->setEchoMode(QLineEdit::Password);
  auto* search = AddButton(this, 1598, "ConfigNet.Search", {404, 144, 140, 28});
  results_ = new QTreeWidget(this);
  results_->setObjectName("1599");
  results_->setGeometry(16, 180, 528, 224);
  results_->setColumnCount(5);
  results_->setRootIsDecorated(false);
  results_->setSelectionBehavior(QAbstractItemView::SelectRows);
  results_->setSelectionMode(QAbstractItemView::SingleSelection);
  results_->setHeaderLabels({Tr("Upgrade.NO"), Tr("ConfigNet.DeviceName"), Tr("ConfigNet.MAC"),
                             Tr("DeviceManage.IPAddress"), Tr("DeviceManage.PortNum")});
  results_->setColumnWidth(0, 50);
  for (int c = 1; c < 5; ++c) results_->setColumnWidth(c, 80);
  auto* ok = AddButton(this, 1, "OneClick.OK", {350, 420, 90, 28});
  auto* cancel = AddButton(this, 2, "OneClick.Cancel", {454, 420, 90, 28});
  ok->setDefault(true);
  TranslateWindow(this);
  setWindowTitle(Tr("DigitalChannel.RemoteChannel"));
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(search, &QPushButton::clicked, this, [this] { OnSearch(); });
  connect(results_, &QTreeWidget::itemClicked, this, [this] { OnResultClick(); });
  connect(port, &QLineEdit::textChanged, this, [this] { OnPortChanged(); });
  // The textChanged handler only caps large values; the filter sees the edit lose focus, which is
  // when an empty or zero port can be replaced.
  port->installEventFilter(this);
}

CRemoteDeviceDlg::~CRemoteDeviceDlg() {
  // The override cursor belongs to the whole application, so it must be given back even if the
  // dialog is destroyed during a search.
  Capture(false);
}

bool CRemoteDeviceDlg::RunModal(const RemoteDeviceConfig* entry, int rows) {
  if (entry) {
    entry_ = *entry;
    new_index_ = -1;
  } else {
    entry_ = {};
    // Counts from zero, so 3 existing rows give index 3 and the proposed name chConfig4; a
    // negative count is treated as none.
    new_index_ = std::max(rows, 0);
  }
  // Each opening asks the device for its own record again.
  own_ = {};
  // Has to run before the window shows, since OnShowWindow overwrites these defaults with the
  // entry's values.
  OnInitDialog();
  // The qualification is needed because the member of the same name hides the namespace function.
  return marlin::RunModal(*this) == QDialog::Accepted;
}

void CRemoteDeviceDlg::GetConfig(RemoteDeviceConfig* out) const {
  if (out) *out = entry_;
}

void CRemoteDeviceDlg::SetOwnNetRecord(const NetSearchRecord& own) {
  own_ = own;
}

void CRemoteDeviceDlg::OnInitDialog() {
  // The same object is opened again and again, so the result of the last run is cleared first.
  setResult(0);
  FillCombo(Ctl<QComboBox>(this, 1596), {"DigitalChannel.IPC", "DigitalChannel.DVR", "DigitalChannel.HVR"}, true);
  FillCombo(Ctl<QComboBox>(this, 1101), {"Desktop.MainStream", "Desktop.ExtStream"}, true);
  auto* protocol = Ctl<QComboBox>(this, 1597);
  FillCombo(protocol, {"DigitalChannel.TCP"}, true);
  protocol->setEnabled(false);
  for (int id : {1596, 1101, 1597}) Ctl<QComboBox>(this, id)->setCurrentIndex(0);
  Ctl<QLineEdit>(this, 1048)->setText("1");
  Ctl<QLineEdit>(this, 1595)->setText(new_index_ >= 0 ? QString("chConfig%1").arg(new_index_ + 1) : QString());
  Ctl<QLineEdit>(this, 1002)->setText("admin");
  Ctl<QLineEdit>(this, 1001)->setText(QString::number(kDefaultPort));
  Ctl<QLineEdit>(this, 1049)->clear();
  Ctl<QLineEdit>(this, 1046)->clear();
  results_->clear();
  records_.clear();
  listed_.clear();
  // A search of an earlier opening may still run: its answers list here when they come.
  Ctl(this, 1598)->setEnabled(!search_.Running());
}

void CRemoteDeviceDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window; loading the entry again then would discard what was typed.
  if (!event->spontaneous()) OnShowWindow();
}

void CRemoteDeviceDlg::OnShowWindow() {
  if (shell_) shell_->LoadOwnNetRecord();
  const std::span<const uint8_t> e(entry_.bytes);
  // A new entry is all zeros and so has no address: it leaves here and keeps the defaults of
  // OnInitDialog.
  if (GetText(e, RemoteDeviceConfig::kAddress, RemoteDeviceConfig::kAddressWidth).isEmpty()) return;
  Ctl<QLineEdit>(this, 1595)->setText(GetText(e, RemoteDeviceConfig::kName, RemoteDeviceConfig::kNameWidth));
  Ctl<QLineEdit>(this, 1002)->setText(GetText(e, RemoteDeviceConfig::kUser, RemoteDeviceConfig::kUserWidth));
  Ctl<QLineEdit>(this, 1049)->setText(GetText(e, RemoteDeviceConfig::kPassword, RemoteDeviceConfig::kPasswordWidth));
  Ctl<QLineEdit>(this, 1001)->setText(QString::number(GetI32(e, RemoteDeviceConfig::kPort)));
  // The entry counts channels from 0 and the form from 1. Widening before the addition keeps a
  // stored INT32_MAX from overflowing.
  Ctl<QLineEdit>(this, 1048)->setText(QString::number(int64_t{GetI32(e, RemoteDeviceConfig::kChannel)} + 1));
  Ctl<QLineEdit>(this, 1046)->setText(GetText(e, RemoteDeviceConfig::kAddress, RemoteDeviceConfig::kAddressWidth));
  // An index the list does not have selects nothing, and OK then keeps the entry's value.
  Ctl<QComboBox>(this, 1596)->setCurrentIndex(GetI32(e, RemoteDeviceConfig::kType));
  Ctl<QComboBox>(this, 1597)->setCurrentIndex(GetI32(e, RemoteDeviceConfig::kProtocol));
  Ctl<QComboBox>(this, 1101)->setCurrentIndex(GetI32(e, RemoteDeviceConfig::kStream));
}

bool CRemoteDeviceDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && watched == Ctl(this, 1001)) OnPortLeft();
  return QDialog::eventFilter(watched, event);
}

void CRemoteDeviceDlg::OnPortChanged() {
  auto* port = Ctl<QLineEdit>(this, 1001);
  // setText fires textChanged again, but the nested call sees 65535 and stops. Low values pass
  // here, because the edit may be empty for a moment while a port is retyped.
  if (PortValue(port) > kMaxPort) port->setText(QString::number(kMaxPort));
}

void CRemoteDeviceDlg::OnPortLeft() {
  auto* port = Ctl<QLineEdit>(this, 1001);
  // Read once, before any correction, so at most one of the two rules applies: 70000 becomes
  // 65535, and empty text becomes 34567.
  const int64_t v = PortValue(port);
  if (v > kMaxPort) port->setText(QString::number(kMaxPort));
  if (v <= 0) port->setText(QString::number(kDefaultPort));
}

void CRemoteDeviceDlg::Capture(bool on) {
  // Qt stacks override cursors, so each set needs exactly one restore; this guard lets callers ask
  // for the same state twice without upsetting the pair.
  if (on == captured_) return;
  captured_ = on;
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Only a visible widget can grab the mouse, and the handlers may also be driven without a
    // shown window.
    if (isVisible()) grabMouse();
  } else {
    // Another widget may have taken the grab in the meantime, and that one must not be released
    // from here.
    if (QWidget::mouseGrabber() == this) releaseMouse();
    QApplication::restoreOverrideCursor();
  }
}

void CRemoteDeviceDlg::OnSearch() {
  results_->clear();
  records_.clear();
  listed_.clear();
  Ctl(this, 1598)->setEnabled(false);
  // A search still under way (of an earlier opening) lists its answers here when it ends.
  search_.Start([this] {
    // The callback runs on the search worker, where widgets must not be touched. With this as
    // context, a queued call still pending when the dialog is destroyed is dropped.
    QMetaObject::invokeMethod(
        this, [this] { OnSearchTimer(); }, Qt::QueuedConnection);
  });
  // The listing is queued to this thread, so even an instant end of the search cannot run its
  // Capture(false) before this line.
  Capture(true);
}

void CRemoteDeviceDlg::OnSearchTimer() {
  Ctl(this, 1598)->setEnabled(true);
  for (const NetSearchRecord& r : search_.Take()) {
    // A record without a port or an address could not fill the form, so it gets no row.
    if (GetI32(r.bytes, NetSearchRecord::kTcpPort) == 0 ||
        std::memcmp(r.bytes + NetSearchRecord::kHostIp, "\0\0\0\0", 4) == 0)
      continue;
    // While own_ is still zeroed this matches nothing, as records with a zero address were skipped
    // above.
    if (SameDevice(r, own_)) continue;
    const QString address = AddressText(r), mac = MacText(r);
    // insert reports false for a pair already listed, so a device that answers twice still gets
    // one row.
    if (!listed_.insert({address, mac}).second) continue;
    records_.push_back(r);
    auto* item = new QTreeWidgetItem(results_);
    // The constructor has already put the item into the tree, so the count includes it and the
    // first row reads 1.
    item->setText(0, QString::number(results_->topLevelItemCount()));
    item->setText(1, GetText(r.bytes, NetSearchRecord::kHostName, NetSearchRecord::kHostNameWidth));
    item->setText(2, mac);
    item->setText(3, address);
    item->setText(4, QString::number(GetI32(r.bytes, NetSearchRecord::kTcpPort)));
  }
  Capture(false);
}

void CRemoteDeviceDlg::OnResultClick() {
  const QList<QTreeWidgetItem*> selected = results_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = results_->indexOfTopLevelItem(selected.front());
  if (row < 0 || static_cast<size_t>(row) >= records_.size()) return;
  const NetSearchRecord& r = records_[static_cast<size_t>(row)];
  // Only address and port come from the search; name, user and password stay as typed. A port
  // above 65535 is capped by OnPortChanged, which setText triggers.
  Ctl<QLineEdit>(this, 1046)->setText(AddressText(r));
  Ctl<QLineEdit>(this, 1001)->setText(QString::number(GetI32(r.bytes, NetSearchRecord::kTcpPort)));
}

void CRemoteDeviceDlg::OnOK() {
  const int32_t channel = EditValue(Ctl<QLineEdit>(this, 1048));
  // Checked before the first write, so a refused OK leaves entry_ untouched and the dialog open.
  if (channel < 1) {
    ShowRangeMessage(this, 1, INT32_MAX);
    return;
  }
  // A port typed without leaving its edit gets the same rule as on leaving it.
  OnPortLeft();
  const std::span<uint8_t> e(entry_.bytes);
  PutText(e, RemoteDeviceConfig::kName, RemoteDeviceConfig::kNameWidth, Ctl<QLineEdit>(this, 1595)->text());
  const auto index = [this, e](int id, size_t offset) {
    const int i = Ctl<QComboBox>(this, id)->currentIndex();
    if (i >= 0) PutI32(e, offset, i);
  };
  index(1596, RemoteDeviceConfig::kType);
  index(1597, RemoteDeviceConfig::kProtocol);
  PutI32(e, RemoteDeviceConfig::kChannel, channel - 1);
  index(1101, RemoteDeviceConfig::kStream);
  PutText(e, RemoteDeviceConfig::kAddress, RemoteDeviceConfig::kAddressWidth, Ctl<QLineEdit>(this, 1046)->text());
  // OnPortLeft has brought the text into 1 to 65535, so the cast loses nothing.
  PutI32(e, RemoteDeviceConfig::kPort, static_cast<int32_t>(PortValue(Ctl<QLineEdit>(this, 1001))));
  PutText(e, RemoteDeviceConfig::kUser, RemoteDeviceConfig::kUserWidth, Ctl<QLineEdit>(this, 1002)->text());
  PutText(e, RemoteDeviceConfig::kPassword, RemoteDeviceConfig::kPasswordWidth, Ctl<QLineEdit>(this, 1049)->text());
  accept();
}

// accept and reject both end in done, which makes this the one place to undo the capture for OK
// and Cancel alike.
void CRemoteDeviceDlg::done(int result) {
  // Closed during a search: the cursor and the mouse come back now; the answers list when the
  // search ends (the list is emptied at the next opening).
  Capture(false);
  QDialog::done(result);
}

}  // namespace marlin
