// The network service dialogs: the common behaviour, the single-block forms as tables, the
// multi-entry form (DDNS, ARSP, alarm center), Wi-Fi with its access-point search, the IP filter.
#include "plugins/marlin/config/NetServiceDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstring>

#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// Builds the dialogs that edit a device's network service settings, each working on its own byte
// copy of a configuration block. A constructor lays out rows from a table, ties control ids to
// block offsets in fields_, and then calls AddButtons, which needs the rows and the enable rule in
// place. Load takes a block in and shows it; OK runs Check, then Collect, which writes the
// controls back into block_, and then sets changed_ and hides the dialog. The multi-entry dialogs
// use one set of controls for several equally long entries, so the old entry is stored before the
// next one is shown. The Wi-Fi search is the one place here that reads from the device itself.
constexpr int kIdOkButton = 1, kIdCancelButton = 2;
constexpr int kRowHeight = 30;

// The offsets of the 204-byte server record inside a block.
struct Server {
  // The start of the record; the methods add the fixed distances to it. With at = 4 the port lies
  // at 72, the user at 76, the password at 140 and the anonymous flag at 204, so the next free
  // byte is 208.
  uint32_t at;
  uint32_t Name() const { return at; }
  uint32_t Port() const { return at + 68; }
  uint32_t User() const { return at + 72; }
  uint32_t Password() const { return at + 136; }
  uint32_t Anonymous() const { return at + 200; }
};

// Besides ports, this also bounds other numbers in the forms, such as intervals, send counts and
// file lengths.
constexpr int32_t kPortMax = 65535;

}  // namespace

// ---- Common behaviour ----------------------------------------------------------------------

CNetServiceDlg::CNetServiceDlg(int template_id, const char* caption, uint32_t size)
    : QDialog(nullptr), block_(size, 0), size_(size) {
  // The template id becomes the object name. block_ starts as size zero bytes, so offsets inside
  // the block can be read before the first Load.
  setObjectName(QString::number(template_id));
  setWindowTitle(caption);
  setModal(false);
}

// Places one row every 30 pixels and leaves next_y_ below the last one. Later widgets and
// AddButtons take their position from next_y_, so rows have to be built first and in screen order.
void CNetServiceDlg::BuildRows(std::initializer_list<FormRow> rows) {
  for (const FormRow& row : rows) {
    const QRect field{176, next_y_, 240, 24};
    switch (row.kind) {
      case RowKind::kCheck:
        AddCheck(this, row.id, row.label, {16, next_y_, 400, 24});
        break;
      case RowKind::kLabel:
        AddLabel(this, row.id, row.label, {16, next_y_, 400, 24});
        break;
      default: {
        // The caption gets the name "label." plus the control's id, by which the enable rule and
        // the dialogs that hide or move rows find it again. Check boxes carry their own text and
        // have no such label.
        AddLabel(this, -1, row.label, {16, next_y_ + 2, 150, 20})->setObjectName("label." + QString::number(row.id));
        QWidget* w = nullptr;
        if (row.kind == RowKind::kCombo) {
          w = AddCombo(this, row.id, field);
        } else if (row.kind == RowKind::kIpv4) {
          w = AddIpv4(this, row.id, field);
        } else {
          auto* e = AddEdit(this, row.id, field, row.kind == RowKind::kDigits);
          if (row.kind == RowKind::kPassword) e->setEchoMode(QLineEdit::Password);
          // A row without a length leaves the edit's own limit alone. Where a length is given it
          // is often one less than the field's width, 63 for 64 bytes, which leaves room for a
          // terminating zero.
          if (row.max_length > 0) e->setMaxLength(row.max_length);
          w = e;
        }
        (void)w;
      }
    }
    next_y_ += kRowHeight;
  }
}

// Ends the construction of a form. It reads next_y_ for the button positions and the window
// height, and enable_ for the connection below, so calling it before BuildRows or SetEnableRule
// would misplace the buttons or leave the enable box without effect. It does not move next_y_, so
// the constructors may still work out the last row from it.
void CNetServiceDlg::AddButtons() {
  auto* ok = AddButton(this, kIdOkButton, "OneClick.OK", {176, next_y_ + 10, 100, 28});
  auto* cancel = AddButton(this, kIdCancelButton, "OneClick.Cancel", {296, next_y_ + 10, 100, 28});
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  resize(432, next_y_ + 56);
  TranslateWindow(this);
  // The connection goes to clicked, which a setChecked from code does not emit. That is why the
  // Load methods call ApplyEnable themselves after setting the box.
  if (enable_ != 0) {
    if (auto* check = Ctl<QCheckBox>(this, enable_))
      connect(check, &QCheckBox::clicked, this, [this] { ApplyEnable(); });
  }
}

// Only remembers the ids; the click is connected in AddButtons. An empty list still gets that
// connection, which is what the forms with their own ApplyEnable use.
void CNetServiceDlg::SetEnableRule(int check, std::vector<int> governed) {
  enable_ = check;
  governed_ = std::move(governed);
}

// Greys the governed controls and their captions by the state of the enable box. A form without
// such a box returns at once and its controls stay as the constructor left them.
void CNetServiceDlg::ApplyEnable() {
  auto* check = Ctl<QCheckBox>(this, enable_);
  if (!check) return;
  for (int id : governed_) {
    if (QWidget* w = Ctl(this, id)) w->setEnabled(check->isChecked());
    if (auto* label = findChild<QLabel*>("label." + QString::number(id))) label->setEnabled(check->isChecked());
  }
}

// Puts a fixed text in place of a number outside the range when the edit is left or Enter is
// pressed. With {1001, 0, 65535, "80", "65535"} an entry of -1 becomes 80 and 70000 becomes 65535.
// Text that is no number, the empty text included, stays as typed.
void CNetServiceDlg::AddLeaveRules(std::initializer_list<LeaveRule> rules) {
  for (const LeaveRule& rule : rules) {
    auto* e = Ctl<QLineEdit>(this, rule.id);
    if (!e) continue;
    // The rule is captured by value because the initializer list is gone once the constructor has
    // run. The setText inside does not emit editingFinished, so the handler does not call itself.
    connect(e, &QLineEdit::editingFinished, this, [e, rule] {
      bool ok = false;
      const qlonglong v = e->text().trimmed().toLongLong(&ok);
      if (!ok) return;
      if (v < rule.min) e->setText(rule.below);
      if (v > rule.max) e->setText(rule.above);
    });
  }
}

// A block of another size is dropped and the former copy is shown again, so block_ keeps the
// length that the offsets in fields_ were written for.
void CNetServiceDlg::Load(const Block& block) {
  if (block.size() == size_) block_ = block;
  changed_ = false;
  ShowValues();
  // Comes after ShowValues because it reads the enable box that ShowValues has just set.
  ApplyEnable();
}

// Tests the edits listed in checks_ in order and stops at the first one that fails, with the range
// shown and the focus put there. Empty text does not convert to a number and fails as well. An id
// without an edit is skipped.
bool CNetServiceDlg::Check() {
  for (const RangeCheck& c : checks_) {
    auto* e = Ctl<QLineEdit>(this, c.id);
    if (!e) continue;
    bool ok = false;
    const qlonglong v = e->text().trimmed().toLongLong(&ok);
    if (!ok || v < c.min || v > c.max) {
      ShowRangeMessage(this, c.min, c.max);
      e->setFocus();
      return false;
    }
  }
  return true;
}

// The order matters: Collect writes into block_, so a value refused by Check must end the call
// before it. The dialog is hidden and not destroyed, and block_ and changed_ can still be read
// afterwards.
void CNetServiceDlg::Ok() {
  if (!Check()) return;
  Collect();
  changed_ = true;
  hide();
}

void CNetServiceDlg::Cancel() {
  // Without cancel_clears_ the mark of an earlier OK outlives a later Cancel. Only the mark is
  // dropped; block_ keeps its bytes until the next Load.
  if (cancel_clears_) changed_ = false;
  hide();
}

// ---- UPnP, mobile port, RTSP, PPPoE, NTP ---------------------------------------------------

CNetUpnpDlg::CNetUpnpDlg() : CNetServiceDlg(139, "ConfigNet.UPNP", 16) {
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck},
             {1044, "ConfigNet.HttpPort", RowKind::kDigits},
             {1631, "ConfigNet.TcpPort", RowKind::kDigits},
             {1046, "ConfigNet.MobilePort", RowKind::kDigits},
             {-1, "ConfigNet.UPNPTip", RowKind::kLabel}});
  // The enable flag is the one field listed, so Collect leaves the ports at 4, 8 and 12 as the
  // device sent them.
  fields_ = {{1241, 0, FieldKind::kCheck8, 1}};
  AddButtons();
  // The ports are for display. This form sets no enable rule, so nothing switches them on again.
  for (int id : {1044, 1631, 1046}) Ctl(this, id)->setEnabled(false);
}

void CNetUpnpDlg::ShowValues() {
  ShowFields(this, fields_, block_);
  // The ports are the mapping in effect: only while enabled and active.
  const bool active = block_[0] != 0 && block_[1] != 0;
  // Each pair is a control and the offset of its 32-bit port. With byte 0 set and byte 1 clear all
  // three edits show 0, whatever the block holds.
  const std::pair<int, uint32_t> ports[] = {{1044, 4}, {1631, 8}, {1046, 12}};
  for (const auto& [id, at] : ports)
    Ctl<QLineEdit>(this, id)->setText(QString::number(active ? GetI32(block_, at) : 0));
}

void CNetUpnpDlg::Collect() {
  CollectFields(this, fields_, block_);
}

CNetMobileDlg::CNetMobileDlg() : CNetServiceDlg(120, "ConfigNet.MobileConfig", 208) {
  BuildRows({{1630, "ConfigNet.Enable", RowKind::kCheck}, {1001, "ConfigNet.MobilePort", RowKind::kDigits, 5}});
  // Offset 72 is the port of a server record that starts at 4 (4 + 68). The other parts of the
  // record have no row and stay as loaded.
  fields_ = {{1630, 0, FieldKind::kCheck8, 1}, {1001, 72, FieldKind::kInt32}};
  checks_ = {{1001, 1, kPortMax}};
  SetEnableRule(1630, {1001});
  AddButtons();
}

CNetRtspDlg::CNetRtspDlg() : CNetServiceDlg(125, "ConfigNet.RTSP", 412) {
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck}, {1001, "ConfigNet.RtspPort", RowKind::kDigits, 5}});
  fields_ = {{1241, 0, FieldKind::kCheck8, 1}, {1001, 72, FieldKind::kInt32}};
  checks_ = {{1001, 1, kPortMax}};
  SetEnableRule(1241, {1001});
  AddButtons();
}

CNetPppoeDlg::CNetPppoeDlg() : CNetServiceDlg(124, "ConfigNet.PPPoE", 212) {
  // The record at 4 puts the user at 76 and the password at 140, and it ends at 208, where the
  // address follows as the last four of the 212 bytes.
  const Server s{4};
  BuildRows({{1625, "ConfigNet.Enable", RowKind::kCheck},
             {1002, "ConfigNet.PPPoEUserName", RowKind::kEdit, 63},
             {1049, "ConfigNet.PPPoEPassword", RowKind::kPassword, 63},
             {1610, "ConfigNet.IPaddr", RowKind::kIpv4},
             {1653, "ConfigNet.IPaddr", RowKind::kIpv4}});
  fields_ = {{1625, 0, FieldKind::kCheck8, 1},
             {1002, s.User(), FieldKind::kText, 64},
             {1049, s.Password(), FieldKind::kText, 64},
             {1610, 208, FieldKind::kIpv4}};
  SetEnableRule(1625, {1002, 1049});
  AddButtons();
  // The address is left out of the enable rule above, so it stays grey whether the service is on
  // or off.
  Ctl(this, 1610)->setEnabled(false);
  // Row 1653 has no entry in fields_; it and its caption are hidden, and the space of the row
  // remains.
  Ctl(this, 1653)->hide();
  findChild<QLabel*>("label.1653")->hide();
}

// Gives nullptr outside the table, which the constructor's loop takes as the end of the list. The
// position in the table is the number the block holds at 212, so a zone inserted or moved would
// change what stored settings mean: 13 is GMT+08:00, and 20 is GMT-01:00, the first west of
// Greenwich.
const char* CNetNtpDlg::TimeZone(int index) {
  static const char* const kZones[] = {"GMT+00:00", "GMT+01:00", "GMT+02:00", "GMT+03:00", "GMT+03:30", "GMT+04:00",
                                       "GMT+04:30", "GMT+05:00", "GMT+05:30", "GMT+05:45", "GMT+06:00", "GMT+06:30",
                                       "GMT+07:00", "GMT+08:00", "GMT+09:00", "GMT+09:30", "GMT+10:00", "GMT+11:00",
                                       "GMT+12:00", "GMT+13:00", "GMT-01:00", "GMT-02:00", "GMT-03:00", "GMT-03:30",
                                       "GMT-04:00", "GMT-05:00", "GMT-06:00", "GMT-07:00", "GMT-08:00", "GMT-09:00",
                                       "GMT-10:00", "GMT-11:00", "GMT-12:00"};
  return index >= 0 && index < static_cast<int>(std::size(kZones)) ? kZones[index] : nullptr;
}

CNetNtpDlg::CNetNtpDlg() : CNetServiceDlg(123, "ConfigNet.NtpConfig", 216) {
  const Server s{4};
  BuildRows({{1622, "ConfigNet.Enable", RowKind::kCheck},
             {1044, "ConfigNet.HostIP", RowKind::kEdit, 63},
             {1001, "ConfigNet.HostPort", RowKind::kDigits},
             {1046, "ConfigNet.UpdateInterval", RowKind::kDigits},
             {1623, "ConfigNet.TimeZone", RowKind::kCombo}});
  fields_ = {{1622, 0, FieldKind::kCheck8, 1},
             {1044, s.Name(), FieldKind::kText, 64},
             {1001, s.Port(), FieldKind::kInt32},
             {1046, 208, FieldKind::kInt32},
             {1623, 212, FieldKind::kIndex32}};
  SetEnableRule(1622, {1001, 1044, 1046, 1623});
  AddButtons();
  // The unit stands beside the interval, the fourth row: 16 + 3 * 30 + 2 = 108. If that row moves,
  // the factor 3 has to follow. The text is passed in translated because TranslateWindow has
  // already run in AddButtons.
  AddLabel(this, -1, Tr("OneClick.Min").toStdString(), {420, 16 + 3 * kRowHeight + 2, 40, 20});
  auto* zones = Ctl<QComboBox>(this, 1623);
  for (int i = 0; TimeZone(i); ++i) zones->addItem(TimeZone(i), i);
  // For both numbers a value out of range falls back to 0 and not to the nearest limit: 70000
  // becomes 0.
  AddLeaveRules({{1046, 0, kPortMax, "0", "0"}, {1001, 0, kPortMax, "0", "0"}});
}

// ---- E-mail ------------------------------------------------------------------------------

namespace {
// Five slots of 64 bytes from 273 end at 273 + 320 = 593, exactly where the title begins. The
// sender before them fills 209 to 272.
constexpr uint32_t kReceivers = 273, kReceiverWidth = 64;
constexpr int kReceiverSlots = 5;
// One less than the slot width, for the terminating zero.
constexpr int kReceiverChars = 63;
}  // namespace

CNetEmailDlg::CNetEmailDlg() : CNetServiceDlg(116, "ConfigNet.EmailConfig", 716) {
  const Server s{4};
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck},
             {1044, "ConfigNet.MailServer", RowKind::kEdit, 63},
             {1001, "ConfigNet.HostPort", RowKind::kDigits},
             {1621, "ConfigNet.MailSSL", RowKind::kCheck},
             {1002, "ConfigNet.FtpUserName", RowKind::kEdit, 63},
             {4010, "ConfigNet.Passwd", RowKind::kPassword, 63},
             {1048, "ConfigNet.Mailsender", RowKind::kEdit, 63},
             {1049, "ConfigNet.Receiver", RowKind::kEdit},
             {1047, "ConfigNet.Title", RowKind::kEdit, 63}});
  // The receivers' edit 1049 is missing here on purpose: it stands for five slots at once, and
  // ShowValues, Check and Collect below handle it apart from the table.
  fields_ = {{1241, 0, FieldKind::kCheck8, 1},          {1044, s.Name(), FieldKind::kBounded, 64},
             {1001, s.Port(), FieldKind::kInt32},       {1621, 208, FieldKind::kCheck8, 1},
             {1002, s.User(), FieldKind::kBounded, 64}, {4010, s.Password(), FieldKind::kBounded, 64},
             {1048, 209, FieldKind::kBounded, 64},      {1047, 593, FieldKind::kBounded, 64}};
  SetEnableRule(1241, {1044, 1001, 1621, 1002, 4010, 1048, 1049, 1047});
  AddButtons();
  // The two flags reach the copy at their click.
  connect(Ctl<QCheckBox>(this, 1241), &QCheckBox::clicked, this, [this](bool on) { block_[0] = on ? 1 : 0; });
  connect(Ctl<QCheckBox>(this, 1621), &QCheckBox::clicked, this, [this](bool on) { block_[208] = on ? 1 : 0; });
  AddLeaveRules({{1001, 0, kPortMax, "0", "0"}});
}

// Puts the receivers into one line, each ended by ";", and leaves out the slots that hold "none".
// Slots "a", "b", "none", "none", "none" give "a;b;". Collect takes such a line apart again, so
// the two must agree on the separator and on the marker.
QString CNetEmailDlg::JoinReceivers(const Block& block) {
  QString text;
  for (int k = 0; k < kReceiverSlots; ++k) {
    const QString slot = GetText(block, kReceivers + k * kReceiverWidth, kReceiverWidth);
    if (slot != "none") text += slot + ";";
  }
  return text;
}

void CNetEmailDlg::ShowValues() {
  CNetServiceDlg::ShowValues();
  Ctl<QLineEdit>(this, 1049)->setText(JoinReceivers(block_));
}

// Runs before Collect, so a list with an overlong receiver is refused before a slot is written.
// The number of receivers is not judged here; Collect deals with that.
bool CNetEmailDlg::Check() {
  if (!CNetServiceDlg::Check()) return false;
  // A receiver longer than its slot holds would be cut into another address: refused.
  for (const QString& part : Ctl<QLineEdit>(this, 1049)->text().split(';')) {
    if (part.size() > kReceiverChars) {
      ShowMessage(this, "NetServer.RecAddrError");
      return false;
    }
  }
  return true;
}

void CNetEmailDlg::Collect() {
  CNetServiceDlg::Collect();
  auto* edit = Ctl<QLineEdit>(this, 1049);
  const QString text = edit->text();
  QStringList parts;
  // Splitting an empty text would still give one empty part, and the first slot would then be
  // written empty instead of "none".
  if (!text.isEmpty()) {
    parts = text.split(';');
    // The ";" after the last address ends it; it starts no further part.
    if (text.endsWith(';')) parts.removeLast();
  }
  // All five slots are written each time, so a shorter list also removes the old receivers behind
  // it: "a;b;" gives two parts, and slots 2 to 4 become "none".
  for (int k = 0; k < kReceiverSlots; ++k)
    PutText(block_, kReceivers + k * kReceiverWidth, kReceiverWidth, k < parts.size() ? parts[k] : QString("none"));
  // At this point the first five receivers are already in their slots; the surplus is what has
  // found no place.
  if (parts.size() > kReceiverSlots) {
    ShowMessage(this, "NetServer.RecAddrError");
    edit->clear();
  }
}

// ---- FTP, platforms ------------------------------------------------------------------------

CNetFtpDlg::CNetFtpDlg() : CNetServiceDlg(117, "ConfigNet.FTP", 472) {
  // The record at 4 ends with the anonymous flag at 204. The directory takes 260 bytes from 208 to
  // 467, and the file length the last four at 468, which makes 472.
  const Server s{4};
  BuildRows({{1633, "ConfigNet.FtpEnable", RowKind::kCheck},
             {1610, "ConfigNet.IPaddr", RowKind::kIpv4},
             {1044, "ConfigNet.ServerName", RowKind::kEdit, 63},
             {1001, "ConfigNet.FtpHostPort", RowKind::kDigits, 5},
             {1002, "ConfigNet.FtpUserName", RowKind::kEdit, 31},
             {4010, "ConfigNet.FtpPassWord", RowKind::kPassword, 31},
             {1634, "ConfigNet.FtpAnonymous", RowKind::kCheck},
             {1049, "ConfigNet.FtpDirName", RowKind::kEdit, 256},
             {1048, "ConfigNet.FileLength", RowKind::kDigits, 5}});
  fields_ = {{1633, 0, FieldKind::kCheck8, 1},          {1634, s.Anonymous(), FieldKind::kCheck8, 1},
             {1002, s.User(), FieldKind::kBounded, 64}, {4010, s.Password(), FieldKind::kBounded, 64},
             {1044, s.Name(), FieldKind::kBounded, 64}, {1049, 208, FieldKind::kBounded, 260},
             {1001, s.Port(), FieldKind::kInt32},       {1048, 468, FieldKind::kInt32}};
  // Port 0 is refused, while 0 is accepted as the file length.
  checks_ = {{1001, 1, kPortMax}, {1048, 0, kPortMax}};
  SetEnableRule(1633, {1048, 1634, 1049, 1001, 4010, 1044, 1002, 1610});
  AddButtons();
  // The unit stands beside the last row, the file length, since next_y_ is still just below the
  // rows. A row added after it would pull this label along to the wrong line.
  AddLabel(this, -1, Tr("ConfigNet.FileLens").toStdString(), {420, next_y_ - kRowHeight + 2, 40, 20});
}

CNetDasDlg::CNetDasDlg() : CNetServiceDlg(113, "ConfigNet.DAS", 264) {
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck},
             {1046, "ConfigNet.DASServerAddr", RowKind::kEdit, 66},
             {1001, "ConfigNet.DASServerPort", RowKind::kDigits, 5},
             {1048, "ConfigNet.DDNSName", RowKind::kEdit, 63},
             {1049, "ConfigNet.Passwd", RowKind::kPassword, 63},
             {1044, "ConfigNet.DASID", RowKind::kEdit, 63},
             {1649, "ConfigNet.IPaddr", RowKind::kIpv4}});
  // This block has no server record: the address starts at byte 1 right after the flag and takes
  // 67 bytes, the port follows at 68, and three texts of 64 bytes at 72, 136 and 200 fill it up to
  // 264. The address row allows 66 characters, one less than its field.
  fields_ = {{1241, 0, FieldKind::kCheck8, 1},  {1044, 200, FieldKind::kText, 64}, {1048, 72, FieldKind::kText, 64},
             {1049, 136, FieldKind::kText, 64}, {1001, 68, FieldKind::kInt32},     {1046, 1, FieldKind::kText, 67}};
  checks_ = {{1001, 1, kPortMax}};
  SetEnableRule(1241, {1046, 1044, 1048, 1001, 1049});
  AddButtons();
  // Row 1649 has no field behind it, so it is hidden together with its caption.
  Ctl(this, 1649)->hide();
  findChild<QLabel*>("label.1649")->hide();
}

CNetDualServerDlg::CNetDualServerDlg() : CNetServiceDlg(118, "ConfigNet.GodEye", 140) {
  BuildRows({{1241, "OneClick.Enable", RowKind::kCheck},
             {1044, "ConfigNet.MainAddr", RowKind::kEdit, 64},
             {1046, "ConfigNet.MainPort", RowKind::kDigits, 5},
             {1047, "ConfigNet.ExtraAddr", RowKind::kEdit, 64},
             {1048, "ConfigNet.ExtraPort", RowKind::kDigits, 5},
             {-1, "ConfigNet.AddressTips", RowKind::kLabel},
             {-1, "ConfigNet.PortTips", RowKind::kLabel}});
  // Two address and port pairs: the main address at 1 with its port at 68, the extra one at 72
  // with its port at 136. The first address starts at an odd offset because the one-byte flag
  // comes directly before it.
  fields_ = {{1241, 0, FieldKind::kCheck8, 1},
             {1046, 68, FieldKind::kInt32},
             {1048, 136, FieldKind::kInt32},
             {1044, 1, FieldKind::kBounded, 64},
             {1047, 72, FieldKind::kBounded, 64}};
  // Here 0 is a permitted port. The form has no enable rule, so the fields can be edited with the
  // service off too.
  checks_ = {{1046, 0, kPortMax}, {1048, 0, kPortMax}};
  AddButtons();
}

CNetPlatformIdDlg::CNetPlatformIdDlg() : CNetServiceDlg(126, "ConfigNet.ShiSou", 336) {
  const Server s{4};
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck},
             {1044, "ConfigNet.HostIP", RowKind::kEdit, 64},
             {1001, "ConfigNet.HostPort", RowKind::kDigits, 5},
             {1047, "ConfigNet.SSID", RowKind::kEdit, 64}});
  // The id takes the 128 bytes after the server record, from 208 to the end of the block at 336.
  fields_ = {{1241, 0, FieldKind::kCheck8, 1},
             {1001, s.Port(), FieldKind::kInt32},
             {1044, s.Name(), FieldKind::kBounded, 64},
             {1047, 208, FieldKind::kBounded, 128}};
  checks_ = {{1001, 0, kPortMax}};
  SetEnableRule(1241, {1044, 1047, 1001});
  AddButtons();
}

CNetCorpPlatformDlg::CNetCorpPlatformDlg() : CNetServiceDlg(140, "ConfigNet.VVEye", 336) {
  const Server s{4};
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck},
             {1654, "ConfigNet.CorpEnable", RowKind::kCheck},
             {1044, "ConfigNet.HostIP", RowKind::kEdit, 40},
             {1046, "ConfigNet.HostPort", RowKind::kDigits, 5},
             {1002, "ConfigNet.FtpUserName", RowKind::kEdit, 40},
             {1655, "ConfigNet.FtpPassWord", RowKind::kPassword, 40},
             {1049, "ConfigNet.DeviceName", RowKind::kEdit, 40}});
  fields_ = {{1654, 1, FieldKind::kCheck8, 1},
             {1241, 0, FieldKind::kCheck8, 1},
             {1049, 208, FieldKind::kBounded, 128},
             {1044, s.Name(), FieldKind::kBounded, 64},
             {1655, s.Password(), FieldKind::kBounded, 64},
             {1002, s.User(), FieldKind::kBounded, 64},
             {1046, s.Port(), FieldKind::kInt32, 4, 0, kPortMax}};
  // The list is empty because two boxes decide here; the rule is set only so that AddButtons
  // connects the click of 1241. ApplyEnable below names the controls itself.
  SetEnableRule(1241, {});
  AddButtons();
  connect(Ctl<QCheckBox>(this, 1654), &QCheckBox::clicked, this, [this] { ApplyEnable(); });
  auto* port = Ctl<QLineEdit>(this, 1046);
  // textEdited comes from typing and not from setText, so the correction does not trigger itself,
  // and a port shown by Load does not pass through here. Typing 70000 turns into 65535 at once.
  connect(port, &QLineEdit::textEdited, this, [port] {
    if (EditValue(port) > kPortMax) port->setText(QString::number(kPortMax));
  });
}

// The host and its port need both boxes, the other fields only the main one. With 1241 on and 1654
// off, the user and the password can be edited while the host stays grey. 1654 itself depends on
// 1241, but keeps its tick while grey.
void CNetCorpPlatformDlg::ApplyEnable() {
  const bool on = Ctl<QCheckBox>(this, 1241)->isChecked();
  const bool corp = Ctl<QCheckBox>(this, 1654)->isChecked();
  for (int id : {1002, 1049, 1655, 1654}) Ctl(this, id)->setEnabled(on);
  for (int id : {1044, 1046}) Ctl(this, id)->setEnabled(on && corp);
}

CNetSyncPlatformDlg::CNetSyncPlatformDlg() : CNetServiceDlg(142, "ConfigNet.XingWang", 80) {
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck},
             {1656, "ConfigNet.TimeSyncEnable", RowKind::kCheck},
             {1657, "ConfigEncode.ExtStream", RowKind::kCheck},
             {1610, "ConfigNet.HostIP", RowKind::kIpv4},
             {1001, "ConfigNet.HostPort", RowKind::kDigits, 5},
             {1046, "ConfigNet.DownLoadPort", RowKind::kDigits, 5},
             {1049, "ConfigNet.FtpPassWord", RowKind::kPassword, 32},
             {1044, "ConfigNet.SSID", RowKind::kEdit, 32}});
  // Three flags at 0, 1 and 2, then the address at 4, the ports at 8 and 12, and two texts of 32
  // bytes: the password at 16 and the id at 48, which ends the block at 80.
  fields_ = {{1241, 0, FieldKind::kCheck8, 1},    {1656, 1, FieldKind::kCheck8, 1}, {1657, 2, FieldKind::kCheck8, 1},
             {1001, 8, FieldKind::kInt32},        {1046, 12, FieldKind::kInt32},    {1044, 48, FieldKind::kBounded, 32},
             {1049, 16, FieldKind::kBounded, 32}, {1610, 4, FieldKind::kIpv4}};
  checks_ = {{1001, 0, kPortMax}, {1046, 0, kPortMax}};
  SetEnableRule(1241, {1657, 1656, 1001, 1044, 1049, 1046, 1610});
  AddButtons();
}

// ---- Mobile network --------------------------------------------------------------------------

CNetWirelessDlg::CNetWirelessDlg() : CNetServiceDlg(110, "ConfigNet.Wireless", 268) {
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck},
             {1629, "ConfigNet.Type", RowKind::kCombo},
             {1044, "ConfigNet.WirelessAP", RowKind::kEdit, 32},
             {1045, "ConfigNet.WirelessDialNum", RowKind::kEdit, 32},
             {1002, "Login.UserName", RowKind::kEdit, 32},
             {1049, "Login.Password", RowKind::kEdit, 32},
             {1610, "ConfigNet.IPaddr", RowKind::kIpv4}});
  fields_ = {{1241, 0, FieldKind::kCheck8, 1},     {1629, 4, FieldKind::kIndex32},
             {1044, 8, FieldKind::kBounded, 64},   {1045, 72, FieldKind::kBounded, 64},
             {1049, 200, FieldKind::kBounded, 64}, {1002, 136, FieldKind::kBounded, 64}};
  SetEnableRule(1241, {1629, 1044, 1045, 1049, 1002});
  AddButtons();
  // The position in this list is the number stored at offset 4, so names may be translated but not
  // reordered.
  FillCombo(Ctl<QComboBox>(this, 1629),
            {"NetServer.AUTO", "NetServer.TD-SCDMA", "NetServer.WCDMA", "NetServer.CDMA1X", "NetServer.GPRS",
             "NetServer.EVDO"},
            true);
  // The address has no entry in fields_ and is not governed by the enable box; it stays grey.
  Ctl(this, 1610)->setEnabled(false);
}

CNetInfoDlg::CNetInfoDlg() : CNetServiceDlg(122, "ConfigNet.NetInfo", 144) {
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck},
             {1665, "ConfigNet.NetISP", RowKind::kCombo},
             {1044, "ConfigNet.NetService", RowKind::kEdit, 16},
             {1046, "ConfigNet.ID", RowKind::kEdit, 16},
             {1002, "ConfigNet.PPPoEUserName", RowKind::kEdit, 16},
             {1049, "ConfigNet.Passwd", RowKind::kPassword, 16},
             {1349, "ConfigNet.IPaddr", RowKind::kIpv4},
             {1001, "ConfigNet.HostPort", RowKind::kEdit}});
  // Unlike the other forms, the enable flag here is a whole 32-bit number, so the type follows
  // directly at 4. Four texts of 32 bytes run from 8 to 135, then come the address at 136 and the
  // port at 140.
  fields_ = {{1665, 4, FieldKind::kIndex32},      {1241, 0, FieldKind::kCheck32},
             {1044, 8, FieldKind::kBounded, 32},  {1046, 40, FieldKind::kBounded, 32},
             {1002, 72, FieldKind::kBounded, 32}, {1049, 104, FieldKind::kBounded, 32},
             {1349, 136, FieldKind::kIpv4},       {1001, 140, FieldKind::kInt32}};
  SetEnableRule(1241, {1665, 1044, 1046, 1002, 1049, 1349, 1001});
  AddButtons();
  // A port is at most 65535 (a larger one would be cut by the device).
  AddLeaveRules({{1001, 0, kPortMax, "80", "65535"}});
}

// The combo box is filled before the values go in, because a position set on an empty combo box is
// lost. The order of the names is the number stored at 4.
void CNetInfoDlg::ShowValues() {
  FillCombo(Ctl<QComboBox>(this, 1665),
            {"ConfigNet.ISP_AUTO", "ConfigNet.ISP_TELCOM", "ConfigNet.ISP_UNIONCOM", "ConfigNet.ISP_CNC",
             "ConfigNet.ISP_MOBILE", "ConfigNet.ISP_USER"},
            true);
  CNetServiceDlg::ShowValues();
}

CNetShortMsgDlg::CNetShortMsgDlg() : CNetServiceDlg(127, "ConfigNet.ShortMsg", 56) {
  BuildRows({{1241, "OneClick.Enable", RowKind::kCheck},
             {1044, "ConfigNet.PoneNumb1", RowKind::kEdit, 16},
             {1046, "ConfigNet.PoneNumb2", RowKind::kEdit, 16},
             {1047, "ConfigNet.PoneNumb3", RowKind::kEdit, 16},
             {1048, "ConfigNet.SendTimes", RowKind::kDigits, 5}});
  // Three numbers of 16 bytes at 1, 17 and 33 end at 48; the send count lies at 52, on the next
  // multiple of four with a gap before it.
  fields_ = {{1241, 0, FieldKind::kCheck8, 1},
             {1048, 52, FieldKind::kInt32},
             {1044, 1, FieldKind::kBounded, 16},
             {1046, 17, FieldKind::kBounded, 16},
             {1047, 33, FieldKind::kBounded, 16}};
  checks_ = {{1048, 0, kPortMax}};
  SetEnableRule(1241, {1044, 1046, 1047, 1048});
  AddButtons();
}

CNetMultiMediaDlg::CNetMultiMediaDlg() : CNetServiceDlg(121, "ConfigNet.MultiMedia", 140) {
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck},
             {1044, "ConfigNet.PoneNumb1", RowKind::kEdit, 16},
             {1046, "ConfigNet.PoneNumb2", RowKind::kEdit, 16},
             {1047, "ConfigNet.PoneNumb3", RowKind::kEdit, 16},
             {1048, "ConfigNet.GateWayDomain", RowKind::kEdit, 40},
             {1049, "ConfigNet.GateWayPort", RowKind::kDigits, 5},
             {1050, "ConfigNet.MmscDomain", RowKind::kEdit, 40},
             {1051, "ConfigNet.MmscPort", RowKind::kDigits, 5}});
  // Each gateway is a name of 40 bytes with its port behind it: 49 to 88 with the port at 92, and
  // 96 to 135 with the port at 136.
  fields_ = {{1241, 0, FieldKind::kCheck8, 1},    {1049, 92, FieldKind::kInt32},
             {1051, 136, FieldKind::kInt32},      {1044, 1, FieldKind::kBounded, 16},
             {1046, 17, FieldKind::kBounded, 16}, {1047, 33, FieldKind::kBounded, 16},
             {1048, 49, FieldKind::kBounded, 40}, {1050, 96, FieldKind::kBounded, 40}};
  checks_ = {{1049, 0, kPortMax}, {1051, 0, kPortMax}};
  SetEnableRule(1241, {1044, 1046, 1047, 1048, 1049, 1050, 1051});
  AddButtons();
}

// ---- Multi-entry form --------------------------------------------------------------------------

CNetMultiEntryDlg::CNetMultiEntryDlg(int template_id, const char* caption, uint32_t size, const EntryForm& form)
    : CNetServiceDlg(template_id, caption, size), form_(form) {}

QComboBox* CNetMultiEntryDlg::Choice() const {
  return Ctl<QComboBox>(this, form_.combo);
}

// The entry is not checked, so callers keep it between 0 and kEntries - 1. For DDNS, entry 2 has
// its name at 2 * 336 + 2 = 674.
QString CNetMultiEntryDlg::EntryName(int entry) const {
  return GetText(block_, static_cast<size_t>(entry) * form_.entry_size + form_.name_offset, form_.name_width);
}

// The common list leaves out entries that bear the empty marker, so a row number is not an entry
// number: if entry 0 is empty, row 0 shows entry 1. EntryOf makes the way back.
std::vector<QString> CNetMultiEntryDlg::Names() const {
  std::vector<QString> names;
  for (int e = 0; e < kEntries; ++e)
    if (EntryName(e) != form_.empty_marker) names.push_back(EntryName(e));
  return names;
}

// Finds the entry by the name shown in the row, and takes the first if two have the same name. It
// gives -1 for a row outside the list and for a name no entry has; ShowEntry and StoreEntry then
// do nothing with the block.
int CNetMultiEntryDlg::EntryOf(int row) const {
  if (row < 0 || row >= static_cast<int>(names_.size())) return -1;
  for (int e = 0; e < kEntries; ++e)
    if (EntryName(e) == names_[static_cast<size_t>(row)]) return e;
  return -1;
}

// fields_ holds offsets for entry 0, and this shifts a copy of them. The port of ARSP entry 1 is
// at 204 + 344 = 548. Shifting fields_ itself would add up from one switch to the next.
std::vector<Field> CNetMultiEntryDlg::EntryFields(int entry) const {
  std::vector<Field> fields = fields_;
  for (Field& f : fields) f.offset += static_cast<uint32_t>(entry) * form_.entry_size;
  return fields;
}

void CNetMultiEntryDlg::ShowEntry(int row) {
  const int entry = EntryOf(row);
  if (entry < 0) return;
  ShowFields(this, EntryFields(entry), block_);
  ApplyEnable();
}

void CNetMultiEntryDlg::StoreEntry(int row) {
  const int entry = EntryOf(row);
  if (entry < 0) return;
  CollectFields(this, EntryFields(entry), block_);
}

// Both entries use the same controls, so the old one has to be stored before the new one is shown,
// or its edits would be overwritten. With current_ at -1 there is nothing to store.
void CNetMultiEntryDlg::Switch(int row) {
  if (filling_ || row == current_) return;
  StoreEntry(current_);
  current_ = row;
  ShowEntry(row);
}

void CNetMultiEntryDlg::Load(const Block& block) {
  if (block.size() == Size()) block_ = block;
  changed_ = false;
  // Names reads from block_ in the common form and in the alarm center, so the new block has to be
  // in place before this.
  names_ = Names();
  // Clearing and filling the combo box changes its position and so calls Switch. Without this flag
  // Switch would store what the controls still show from the old block into the new one.
  filling_ = true;
  Choice()->clear();
  for (const QString& name : names_) Choice()->addItem(name);
  Choice()->setCurrentIndex(names_.empty() ? -1 : 0);
  filling_ = false;
  // Set by hand because Switch was held off; it has to match the combo box, or the next Switch
  // would store into the wrong entry.
  current_ = names_.empty() ? -1 : 0;
  ShowEntry(current_);
}

// DDNS: the providers of block 15 choose the entry of the same name.
namespace {
constexpr EntryForm kDdns{336, 2, 64, "", 1626};
// Block 15 begins with a 32-bit count, so name i stands at 4 + 64 * i.
constexpr uint32_t kProviderNames = 4, kProviderWidth = 64;
}  // namespace

CNetDdnsDlg::CNetDdnsDlg() : CNetMultiEntryDlg(114, "ConfigNet.DDNS", 1680, kDdns) {
  // Offsets are within one entry of 336 bytes: the name at 2, the domain at 66, and the record at
  // 132 with its port at 200, user at 204 and password at 268.
  const Server s{132};
  BuildRows({{1626, "ConfigNet.DDNSType", RowKind::kCombo},
             {1241, "ConfigNet.Enable", RowKind::kCheck},
             {1664, "ConfigNet.IsOnline", RowKind::kCheck},
             {1044, "ConfigNet.DomainName", RowKind::kEdit, 63},
             {1002, "ConfigNet.DDNSName", RowKind::kEdit, 63},
             {4010, "ConfigNet.Passwd", RowKind::kPassword, 63},
             {1047, "ConfigNet.ServerName", RowKind::kEdit, 63},
             {1001, "ConfigNet.DDNSServerPort", RowKind::kDigits}});
  fields_ = {{1241, 0, FieldKind::kCheck8, 1},           {1044, 66, FieldKind::kText, 64},
             {1047, s.Name(), FieldKind::kText, 64},     {1002, s.User(), FieldKind::kText, 64},
             {4010, s.Password(), FieldKind::kText, 64}, {1001, s.Port(), FieldKind::kInt32}};
  SetEnableRule(1241, {1002, 1047, 4010, 1001, 1044});
  cancel_clears_ = true;
  AddButtons();
  // The online state is reported by the device. It is not in fields_, so storing an entry does not
  // write it, and ShowEntry sets the box.
  Ctl<QCheckBox>(this, 1664)->setEnabled(false);
  connect(Choice(), &QComboBox::currentIndexChanged, this, [this](int row) { Switch(row); });
  AddLeaveRules({{1001, 0, kPortMax, "0", "0"}});
}

// The providers go in first, because Load asks Names for the rows and Names reads them from
// providers_. If block 15 has another size, the former providers stay.
void CNetDdnsDlg::LoadBoth(const Block& block38, const Block& block15) {
  if (block15.size() == providers_.size()) providers_ = block15;
  Load(block38);
}

std::vector<QString> CNetDdnsDlg::Names() const {
  std::vector<QString> names;
  // The count comes from the block and is limited before it is used: a negative one gives an empty
  // list, and one above kEntries gives kEntries names.
  const int count = std::clamp(GetI32(providers_, 0), 0, kEntries);
  for (int i = 0; i < count; ++i)
    names.push_back(GetText(providers_, kProviderNames + i * kProviderWidth, kProviderWidth));
  return names;
}

// Shows the rows a provider needs and closes the gaps of the hidden ones. Fields are moved
// vertically only, and each visible one advances y, so the order of the ids in the loop is the
// order on the screen.
void CNetDdnsDlg::Layout(int row) {
  // The rows by the provider of the entry at the chosen position.
  const QString kind = row >= 0 && row < kEntries ? EntryName(row) : QString();
  std::vector<int> shown;
  if (kind == "Elive") {
    shown = {1047, 1001};
  } else if (kind == "Private DDNS") {
    shown = {1044, 1002, 4010, 1047, 1001};
  } else {
    shown = {1044, 1002, 4010};
  }
  const int gap = 6;
  auto* enable = Ctl(this, 1241);
  // QRect::bottom() is the last line inside the box, hence the + 1. A box at y 46 with a height of
  // 24 has its bottom at 69, so the next row starts at 76, 30 below it as in BuildRows.
  int y = enable->geometry().bottom() + 1 + gap;
  auto* online = Ctl(this, 1664);
  online->setVisible(kind == "Elive");
  if (kind == "Elive") {
    online->move(online->x(), y);
    y += online->height() + gap;
  }
  for (int id : {1044, 1002, 4010, 1047, 1001}) {
    const bool visible = std::find(shown.begin(), shown.end(), id) != shown.end();
    QWidget* field = Ctl(this, id);
    QLabel* label = findChild<QLabel*>("label." + QString::number(id));
    field->setVisible(visible);
    label->setVisible(visible);
    if (!visible) continue;
    field->move(field->x(), y);
    label->move(label->x(), y + 2);
    y += field->height() + gap;
  }
}

// The layout is chosen first, also for a row without an entry, which then keeps the values shown
// before. Only after that are the entry's fields put in.
void CNetDdnsDlg::ShowEntry(int row) {
  Layout(row);
  const int entry = EntryOf(row);
  if (entry < 0) return;
  ShowFields(this, EntryFields(entry), block_);
  // The online flag is byte 1 of the entry, between the enable flag and the name. The box is
  // visible for this provider alone, so it is not set for the others.
  if (EntryName(entry) == "Elive")
    Ctl<QCheckBox>(this, 1664)->setChecked(block_[static_cast<size_t>(entry) * kDdns.entry_size + 1] != 0);
  ApplyEnable();
}

// ARSP: the entries not named "None", by name.
namespace {
constexpr EntryForm kArsp{344, 1, 67, "None", 1626};
}

CNetArspDlg::CNetArspDlg() : CNetMultiEntryDlg(112, "ConfigNet.ARSPConfig", 1720, kArsp) {
  // Within an entry of 344 bytes the name takes 1 to 67 and the interval lies at 68. The record at
  // 136 puts the port at 204, the user at 208 and the password at 272.
  const Server s{136};
  BuildRows({{1627, "ConfigNet.Enable", RowKind::kCheck},
             {1626, "ConfigNet.DDNSType", RowKind::kCombo},
             {1044, "ConfigNet.HostIP", RowKind::kEdit},
             {1001, "ConfigNet.HostPort", RowKind::kDigits},
             {1046, "ConfigNet.UpdateInterval", RowKind::kDigits},
             {1002, "ConfigNet.FtpUserName", RowKind::kEdit},
             {1049, "ConfigNet.Passwd", RowKind::kPassword},
             {1047, "ConfigNet.DomainName", RowKind::kEdit},
             {1656, "ConfigNet.ArspTip", RowKind::kLabel}});
  fields_ = {{1627, 0, FieldKind::kCheck8, 1},
             {1001, s.Port(), FieldKind::kInt32},
             {1046, 68, FieldKind::kInt32},
             {1044, s.Name(), FieldKind::kBounded, 64},
             {1002, s.User(), FieldKind::kBounded, 64},
             {1049, s.Password(), FieldKind::kBounded, 64}};
  SetEnableRule(1627, {1044, 1001, 1046, 1002, 1049});
  AddButtons();
  connect(Choice(), &QComboBox::currentIndexChanged, this, [this](int row) { Switch(row); });
  AddLeaveRules({{1001, 0, kPortMax, "", ""}});
}

// The lengths are set here and not in the row table, after the first entry has been shown, and
// only if there is one. Two digits for the interval mean at most 99, five for the port at most
// 99999, which the leave rule then brings under its limit.
void CNetArspDlg::Load(const Block& block) {
  CNetMultiEntryDlg::Load(block);
  if (names_.empty()) return;
  Ctl<QLineEdit>(this, 1046)->setMaxLength(2);
  Ctl<QLineEdit>(this, 1001)->setMaxLength(5);
  Ctl<QLineEdit>(this, 1002)->setMaxLength(32);
  Ctl<QLineEdit>(this, 1049)->setMaxLength(32);
  Ctl(this, 1047)->setEnabled(false);
}

// Hides the domain row and the tip each time the dialog is shown. No row above creates 1663, hence
// the test for null. The cast gives the list a single element type, without which it would not
// compile.
void CNetArspDlg::showEvent(QShowEvent* event) {
  CNetMultiEntryDlg::showEvent(event);
  for (QWidget* w :
       {Ctl(this, 1656), Ctl(this, 1047), static_cast<QWidget*>(findChild<QLabel*>("label.1047")), Ctl(this, 1663)})
    if (w) w->hide();
}

// Alarm center: entry i at row i, up to the first "NONE".
namespace {
constexpr EntryForm kCenter{276, 1, 67, "NONE", 1035};
}

CNetAlarmCenterDlg::CNetAlarmCenterDlg() : CNetMultiEntryDlg(111, "ConfigNet.AlarmCenter", 1380, kCenter) {
  // The record at 68 is 204 bytes long and ends at 272, where the two report flags follow at 272
  // and 273. An entry has 276 bytes.
  const Server s{68};
  BuildRows({{1035, "ConfigNet.Prototype", RowKind::kCombo},
             {1645, "ConfigNet.Enable", RowKind::kCheck},
             {1044, "ConfigNet.ServerName", RowKind::kEdit, 63},
             {1001, "ConfigNet.FtpHostPort", RowKind::kDigits, 5},
             {1646, "ConfigNet.AlarmReport", RowKind::kCheck},
             {1647, "ConfigNet.LogReport", RowKind::kCheck}});
  fields_ = {{1646, 272, FieldKind::kCheck8, 1},
             {1645, 0, FieldKind::kCheck8, 1},
             {1647, 273, FieldKind::kCheck8, 1},
             {1044, s.Name(), FieldKind::kBounded, 64},
             {1001, s.Port(), FieldKind::kInt32}};
  checks_ = {{1001, 1, kPortMax}};
  SetEnableRule(1645, {1001, 1044, 1647, 1646});
  AddButtons();
  connect(Choice(), &QComboBox::currentIndexChanged, this, [this](int row) { Switch(row); });
}

// Stops at the first marker instead of skipping it, so row and entry have the same number. An
// entry behind a gap is not listed.
std::vector<QString> CNetAlarmCenterDlg::Names() const {
  std::vector<QString> names;
  for (int e = 0; e < kEntries && EntryName(e) != kCenter.empty_marker; ++e) names.push_back(EntryName(e));
  return names;
}

// Since rows and entries agree, no name is searched for, and two centers of the same name remain
// apart.
int CNetAlarmCenterDlg::EntryOf(int row) const {
  return row >= 0 && row < static_cast<int>(names_.size()) ? row : -1;
}

void CNetAlarmCenterDlg::StoreEntry(int row) {
  // The range message is shown, and the values go in all the same (a switch cannot be refused).
  CNetServiceDlg::Check();
  CNetMultiEntryDlg::StoreEntry(row);
}

// ---- Wi-Fi ---------------------------------------------------------------------------------

namespace {
// An access-point record from the search has the encryption and the authentication at the same
// offsets, 76 and 108, each 32 bytes long. The key follows the key type at 144 and ends at 272,
// where the addresses begin.
constexpr uint32_t kWifiEncryption = 76, kWifiAuth = 108, kWifiKeyType = 140;
// A level outside 0 to 5, such as -1 or 9, is shown as no signal.
const char* SignalKey(int level) {
  static const char* const kLevels[] = {"ConfigNet.NoSignal", "ConfigNet.VeryLow",  "ConfigNet.Low",
                                        "ConfigNet.Good",     "ConfigNet.VeryGood", "ConfigNet.Excellent"};
  return level >= 0 && level <= 5 ? kLevels[level] : kLevels[0];
}
}  // namespace

CNetWifiDlg::CNetWifiDlg() : CNetServiceDlg(141, "ConfigNet.Wifi", 284) {
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck},
             {1038, "InfoLog.NetDHCP", RowKind::kCheck},
             {1044, "ConfigNet.SSID", RowKind::kEdit, 35},
             {1640, "ConfigNet.EncrypType", RowKind::kCombo},
             {1641, "ConfigNet.KeyType", RowKind::kCombo},
             {4010, "ConfigNet.PPPoEPassword", RowKind::kPassword, 64},
             {1610, "ConfigNet.IPaddr", RowKind::kIpv4},
             {1638, "ConfigNet.NetMask", RowKind::kIpv4},
             {1639, "ConfigNet.DefaultGateWay", RowKind::kIpv4}});
  Ctl<QLineEdit>(this, 1044)->setReadOnly(true);
  // The two captions get plain numbers as names so that Ctl finds them like controls in
  // ShowEncryption and ApplyEnable. From here on a search for "label.1640" or "label.1641" finds
  // nothing.
  findChild<QLabel*>("label.1640")->setObjectName("1643");
  findChild<QLabel*>("label.1641")->setObjectName("1642");
  auto* list = new QTreeWidget(this);
  list->setObjectName("1635");
  list->setGeometry(16, next_y_, 400, 150);
  list->setColumnCount(3);
  list->setHeaderLabels({Tr("ConfigNet.SSID"), Tr("ConfigNet.AuthMode"), Tr("ConfigNet.Signal")});
  list->setColumnWidth(0, 150);
  list->setColumnWidth(1, 85);
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  next_y_ += 156;
  auto* search = AddButton(this, 1598, "ConfigNet.Search", {16, next_y_, 100, 28});
  next_y_ += kRowHeight;
  fields_ = {{1241, 0, FieldKind::kCheck8, 1}, {1044, 1, FieldKind::kText, 36}, {4010, 144, FieldKind::kText, 128},
             {1610, 272, FieldKind::kIpv4},    {1638, 276, FieldKind::kIpv4},   {1639, 280, FieldKind::kIpv4}};
  // No governed ids: the rule is there to have the click connected, and ApplyEnable below also
  // takes DHCP into account.
  SetEnableRule(1241, {});
  AddButtons();
  connect(search, &QPushButton::clicked, this, [this] { Search(); });
  // An empty selection is passed on as -1, which makes Pick forget the access point.
  connect(list, &QTreeWidget::itemSelectionChanged, this, [this, list] {
    const auto rows = list->selectionModel()->selectedRows();
    Pick(rows.isEmpty() ? -1 : rows.front().row());
  });
  connect(Ctl<QComboBox>(this, 1641), &QComboBox::currentIndexChanged, this, [this](int i) { KeyTypeChanged(i); });
  connect(Ctl<QCheckBox>(this, 1038), &QCheckBox::clicked, this, [this] { ApplyEnable(); });
}

QTreeWidget* CNetWifiDlg::List() const {
  return Ctl<QTreeWidget>(this, 1635);
}

// The combo box holds just the one type in force, so it shows and does not offer a choice. The key
// type with its caption is visible for WEP alone. An empty type empties the box.
void CNetWifiDlg::ShowEncryption(const QString& type) {
  auto* encryption = Ctl<QComboBox>(this, 1640);
  encryption->clear();
  if (!type.isEmpty()) encryption->addItem(type);
  encryption->setCurrentIndex(type.isEmpty() ? -1 : 0);
  const bool wep = type == "WEP";
  Ctl(this, 1641)->setVisible(wep);
  Ctl(this, 1642)->setVisible(wep);
}

void CNetWifiDlg::Load(const Block& block) {
  List()->clear();
  if (block.size() == Size()) block_ = block;
  changed_ = false;
  picked_ = -1;
  ShowFields(this, fields_, block_);
  auto* key_type = Ctl<QComboBox>(this, 1641);
  {
    // Filling the box and setting its position would call KeyTypeChanged, which clears the key
    // that ShowFields has just shown.
    const QSignalBlocker quiet(key_type);
    FillCombo(key_type, {"ConfigNet.Hex", "ConfigNet.ASCII"}, true);
    const QString type = GetText(block_, kWifiEncryption, 32);
    ShowEncryption(type);
    const int kt = GetI32(block_, kWifiKeyType);
    // The stored key type counts only for WEP and only if it is 0 or 1; otherwise 1 is taken. WEP
    // with 0 gives 0, WEP with 7 gives 1, and another type with 0 gives 1.
    key_type_ = type == "WEP" && (kt == 0 || kt == 1) ? kt : 1;
    key_type->setCurrentIndex(key_type_);
  }
  auto* dhcp = Ctl<QCheckBox>(this, 1038);
  // DHCP is no part of this block; it comes from dhcp_. It has to be set before ApplyEnable, which
  // greys the addresses by it.
  dhcp->setChecked(dhcp_);
  dhcp->setVisible(newer_);
  ApplyEnable();
}

void CNetWifiDlg::ApplyEnable() {
  const bool on = Ctl<QCheckBox>(this, 1241)->isChecked();
  // Where newer_ is false the DHCP box is hidden, and a tick left in it must not lock the
  // addresses.
  const bool dhcp = newer_ && Ctl<QCheckBox>(this, 1038)->isChecked();
  for (int id : {4010, 1640, 1641, 1643, 1642}) Ctl(this, id)->setEnabled(on);
  List()->setEnabled(on);
  for (int id : {1610, 1638, 1639}) {
    Ctl(this, id)->setEnabled(on && !dhcp);
    findChild<QLabel*>("label." + QString::number(id))->setEnabled(on && !dhcp);
  }
}

// Replaces the list with the access points the device finds. List, count and pick are emptied
// before the request, so after a failed read no row refers to the old records.
void CNetWifiDlg::Search() {
  // Copied here so that the worker uses a local value and not the dialog's member.
  const LONG login = login_;
  List()->clear();
  aps_count_ = 0;
  picked_ = -1;
  std::optional<Block> got;
  RunOnWorker([&] { got = ReadBlock(login, {67, -1, 4484}); });
  if (!got) {
    ShowMessage(this, "Error.GetConfigFail", "OneClick.Prompt");
    return;
  }
  aps_ = *got;
  // The 4484 bytes are a count and 32 records of 140 bytes: 4 + 32 * 140. Limiting the count to 32
  // keeps the loop and Pick inside them.
  aps_count_ = std::clamp(GetI32(aps_, 0), 0, 32);
  for (int i = 0; i < aps_count_; ++i) {
    const size_t at = 4 + static_cast<size_t>(i) * kApRecord;
    auto* item = new QTreeWidgetItem(List());
    item->setText(0, GetText(aps_, at, 36));
    item->setText(1, GetText(aps_, at + 108, 32));
    item->setText(2, Tr(SignalKey(GetI32(aps_, at + 36))));
  }
}

// Only shows the type and the name of the chosen point and remembers its row; block_ takes them
// over in Collect. A row outside the list leaves the fields as they are.
void CNetWifiDlg::Pick(int row) {
  if (row < 0 || row >= aps_count_) {
    picked_ = -1;
    return;
  }
  picked_ = row;
  const size_t at = 4 + static_cast<size_t>(row) * kApRecord;
  ShowEncryption(GetText(aps_, at + 76, 32));
  Ctl<QLineEdit>(this, 1044)->setText(GetText(aps_, at, 36));
}

// A key entered as hex does not fit ASCII and the other way round, so a real change of the type
// empties the key. Choosing the same type again keeps it.
void CNetWifiDlg::KeyTypeChanged(int index) {
  if (index == key_type_) return;
  Ctl<QLineEdit>(this, 4010)->clear();
  key_type_ = index;
}

bool CNetWifiDlg::Check() {
  const uint32_t ip = Ctl<CIpv4Edit>(this, 1610)->Value();
  const uint32_t mask = Ctl<CIpv4Edit>(this, 1638)->Value();
  const uint32_t gateway = Ctl<CIpv4Edit>(this, 1639)->Value();
  if ((gateway & mask) != (ip & mask)) {
    ShowMessage(this, "ConfigNet.SetGatewayFailed", "OneClick.Prompt");
    return false;
  }
  return true;
}

void CNetWifiDlg::Collect() {
  // The same controls and offsets as fields_, but with both texts written as kBounded.
  const std::vector<Field> fields = {{1241, 0, FieldKind::kCheck8, 1},      {1044, 1, FieldKind::kBounded, 36},
                                     {4010, 144, FieldKind::kBounded, 128}, {1610, 272, FieldKind::kIpv4},
                                     {1638, 276, FieldKind::kIpv4},         {1639, 280, FieldKind::kIpv4}};
  CollectFields(this, fields, block_);
  const int shown_type = Ctl<QComboBox>(this, 1641)->currentIndex();
  const bool wep = GetText(block_, kWifiEncryption, 32) == "WEP";
  // Key type 0 is stored only for WEP, with the first choice shown and the service on; in all
  // other cases it is 1. block_[0] already has the new state, since CollectFields ran just before.
  PutI32(block_, kWifiKeyType, wep && shown_type == 0 && block_[0] != 0 ? 0 : 1);
  // A picked access point overrides what was written above: key type, encryption, authentication
  // and name are taken from its record. Without a pick the block keeps the encryption it was
  // loaded with.
  if (picked_ >= 0) {
    const size_t at = 4 + static_cast<size_t>(picked_) * kApRecord;
    const Block ap(aps_.begin() + static_cast<long>(at), aps_.begin() + static_cast<long>(at + kApRecord));
    const QString type = GetText(ap, 76, 32);
    // The combo box gives -1 when nothing is chosen, which must not get into the block; 0 is
    // stored instead.
    PutI32(block_, kWifiKeyType, type == "WEP" ? std::max(shown_type, 0) : 1);
    // Clears all 32 bytes, so no rest of a longer former type stays behind the new one.
    std::fill_n(block_.begin() + kWifiEncryption, 32, 0);
    PutBoundedText(block_, kWifiEncryption, 32, type);
    PutI32(block_, 40, 0);
    PutBoundedText(block_, kWifiAuth, 32, GetText(ap, 108, 32));
    PutBoundedText(block_, 44, 32, GetText(ap, 44, 32));
    PutBoundedText(block_, 1, 36, GetText(ap, 0, 36));
  }
  // DHCP has no place in this block, so the choice is kept in dhcp_, and the next Load shows it
  // again.
  dhcp_ = newer_ && Ctl<QCheckBox>(this, 1038)->isChecked();
}

// ---- IP filter -----------------------------------------------------------------------------

CNetIpFilterDlg::CNetIpFilterDlg() : CNetServiceDlg(119, "ConfigNet.IPSetting", 516) {
  // The block has the flag in its first four bytes and then two lists of 64 addresses: 4 + 2 * 64
  // * 4 = 516.
  BuildRows({{1241, "ConfigNet.Enable", RowKind::kCheck},
             {1617, "ConfigNet.RestrictType", RowKind::kCombo},
             {1610, "ConfigNet.IPaddr", RowKind::kIpv4}});
  auto* add = AddButton(this, 1291, "OneClick.Add", {16, next_y_, 100, 28});
  next_y_ += kRowHeight + 4;
  auto* list = new QTreeWidget(this);
  list->setObjectName("1619");
  list->setGeometry(16, next_y_, 400, 200);
  list->setColumnCount(2);
  list->setColumnWidth(0, 50);
  list->setRootIsDecorated(false);
  next_y_ += 206;
  auto* del = AddButton(this, 1614, "OneClick.Delete", {16, next_y_, 100, 28});
  next_y_ += kRowHeight;
  // A Cancel in this form also withdraws the mark of an earlier OK.
  cancel_clears_ = true;
  SetEnableRule(1241, {1617, 1610, 1291, 1619});
  AddButtons();
  Ctl<QCheckBox>(this, 1241)->setChecked(false);
  FillCombo(Ctl<QComboBox>(this, 1617), {"ConfigNet.BlackList", "ConfigNet.WhiteList"}, true);
  Ctl<QComboBox>(this, 1617)->setCurrentIndex(0);
  // Called by hand because the signal is connected on the next line; it sets the header and fills
  // the list for the first type.
  TypeChanged();
  connect(Ctl<QComboBox>(this, 1617), &QComboBox::currentIndexChanged, this, [this] { TypeChanged(); });
  connect(add, &QPushButton::clicked, this, [this] { Add(); });
  connect(del, &QPushButton::clicked, this, [this] { Delete(); });
}

QTreeWidget* CNetIpFilterDlg::List() const {
  return Ctl<QTreeWidget>(this, 1619);
}

// 0 is the list of banned addresses, 1 that of trusted ones. With nothing chosen, the combo box's
// -1 counts as 0.
int CNetIpFilterDlg::ShownType() const {
  return std::max(Ctl<QComboBox>(this, 1617)->currentIndex(), 0);
}

void CNetIpFilterDlg::TypeChanged() {
  List()->setHeaderLabels({Tr("ConfigNet.No"), Tr(ShownType() == 0 ? "ConfigNet.BannedIP" : "ConfigNet.TrustIP")});
  Fill();
}

// An address of 0 marks a free slot and is passed over. The number shown is that of the slot,
// counted from 1, so with slot 2 free the rows read 1 and 3.
void CNetIpFilterDlg::Fill() {
  List()->clear();
  const uint32_t base = ListOffset(ShownType());
  for (int n = 1; n <= kSlots; ++n) {
    const uint32_t v = GetIpv4(block_, base + (n - 1) * 4);
    if (v == 0) continue;
    auto* item = new QTreeWidgetItem(List());
    item->setText(0, QString::number(n));
    item->setText(1, CIpv4Edit::Text(v));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
  }
}

void CNetIpFilterDlg::Load(const Block& block) {
  if (block.size() == Size()) block_ = block;
  Ctl<QCheckBox>(this, 1241)->setChecked(block_[0] != 0);
  {
    const QSignalBlocker quiet(Ctl<QComboBox>(this, 1617));
    Ctl<QComboBox>(this, 1617)->setCurrentIndex(0);
  }
  Ctl<QLineEdit>(this, 1610)->clear();
  ApplyEnable();
  // Comes last, since it reads both the new block and the type set above.
  Fill();
}

void CNetIpFilterDlg::Add() {
  auto* edit = Ctl<CIpv4Edit>(this, 1610);
  const auto value = CIpv4Edit::Parse(edit->text());
  // Leaves silently if there is nothing usable. 0 cannot be entered, because in the block it means
  // a free slot.
  if (edit->IsBlank() || !value || *value == 0) return;
  auto in = [&](int type) {
    for (int k = 0; k < kSlots; ++k)
      if (GetIpv4(block_, ListOffset(type) + k * 4) == *value) return true;
    return false;
  };
  // Looks through both lists, so one address cannot be entered as banned and trusted at once. 1
  // means found among the banned, 2 among the trusted.
  const int found = in(0) ? 1 : in(1) ? 2 : 0;
  const int type = ShownType();
  if (found != 0) {
    // The message depends on where the address was found: in the list on view it exists already,
    // otherwise the other list is named. With the trusted list shown and found = 1, that is the
    // message for the black list.
    const bool same = (type == 0 && found == 1) || (type == 1 && found == 2);
    ShowMessage(this, same ? "Error.IPExisted" : type == 0 ? "Error.IPInTrustList" : "Error.IPInBlackList");
    return;
  }
  // 64 slots: a 65th address has nowhere to go.
  if (List()->topLevelItemCount() >= kSlots) {
    ShowMessage(this, "ConfigNet.IPListFull");
    return;
  }
  auto* item = new QTreeWidgetItem(List());
  // The constructor has already put the item into the list, so the count includes it and the third
  // address gets the number 3.
  item->setText(0, QString::number(List()->topLevelItemCount()));
  item->setText(1, CIpv4Edit::Text(*value));
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(0, Qt::Unchecked);
  Rewrite();
}

void CNetIpFilterDlg::Delete() {
  // Goes from the end, so taking a row out does not shift those still to be visited.
  // takeTopLevelItem hands the item over to the caller, which is why it is deleted here.
  for (int i = List()->topLevelItemCount() - 1; i >= 0; --i)
    if (List()->topLevelItem(i)->checkState(0) == Qt::Checked) delete List()->takeTopLevelItem(i);
  Rewrite();
}

// Writes the shown list back into the block without gaps: all 256 bytes are cleared, then the
// addresses follow in row order. Slots 1 and 3 become 1 and 2. The other list is not touched.
void CNetIpFilterDlg::Rewrite() {
  const uint32_t base = ListOffset(ShownType());
  std::fill_n(block_.begin() + base, kSlots * 4, 0);
  int k = 0;
  for (int i = 0; i < List()->topLevelItemCount() && k < kSlots; ++i) {
    // k advances only for a text that can be read as an address, so an unreadable one leaves no
    // hole.
    if (auto v = CIpv4Edit::Parse(List()->topLevelItem(i)->text(1))) PutIpv4(block_, base + 4 * k++, *v);
  }
}

// The flag is all that is left to take over; Add and Delete have written the addresses into block_
// through Rewrite.
void CNetIpFilterDlg::Collect() {
  block_[0] = Ctl<QCheckBox>(this, 1241)->isChecked() ? 1 : 0;
}

}  // namespace marlin
