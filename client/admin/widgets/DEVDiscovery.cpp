/*
 * Searches the network for devices make by make, lists the answers as rows, and lets the operator
 * change their addresses, restore a device's defaults or put devices into a layer. RunSearch keeps
 * one session per make in sessions_, and each row stores its make and record index, so later
 * commands go through the session that found the device. Searches and address changes run through
 * ExecInThread with the buttons disabled. Added, renamed and deleted devices change the manager's
 * objects, tvLayer and MainTree together, then SaveDevices writes them. Closing is refused during
 * a search and otherwise frees the sessions.
 */
#include "client/admin/widgets/DEVDiscovery.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <cstring>
#include <vector>

#include "client/admin/widgets/DeviceLogin.h"
#include "client/admin/widgets/DeviceNodes.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/admin/widgets/unInputPwd.h"
#include "client/admin/widgets/unWizardDVR.h"
#include "client/base/PureAPI.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/SettingsFile.h"
#include "client/core/Translation.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/WaitForm.h"
#include "client/core/widgets/WaitGuard.h"
#include "client/sessions/DEVConst.h"
#include "client/sessions/DHNetDVRCore.h"
#include "client/sessions/HarrowDVRCore.h"
#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/MarlinDVRCore.h"
#include "plugins/common/PluginInterface.h"

using corvel::TranslateText;

namespace {

constexpr int kMakeRole = Qt::UserRole;        // the row's make: its session's slot
constexpr int kRecordRole = Qt::UserRole + 1;  // sub-item 6: the record's index in its make's result
// RunSearch allocates this many records and also cuts the reported count to it.
constexpr size_t kRecordsInBuffer = TfrmDEVDiscovery::kSearchBufferBytes / sizeof(TSearchResult);
// The record count above is derived from this size, so a changed record layout stops the build
// here.
static_assert(sizeof(TSearchResult) == 200);

std::string Text(const QLineEdit* e) {
  return e->text().toStdString();
}

// The fallback is used only when the text is not a number: "" and "80x" give the fallback, "0"
// gives 0.
int NumberOr(const QString& text, int fallback) {
  bool ok = false;
  const int n = text.toInt(&ok);
  return ok ? n : fallback;
}

// Fills a fixed-width field that always ends in a zero byte: at most width - 1 bytes are copied,
// so "abcdef" into a field of 4 becomes "abc". The width must be at least 1, or width - 1 would
// wrap around.
void Copy(char* to, size_t width, const std::string& from) {
  std::memset(to, 0, width);
  std::memcpy(to, from.data(), std::min(from.size(), width - 1));
}

// The box carries no text of its own. Its caption is a separate label, which eventFilter makes
// clickable.
QCheckBox* Tick(QWidget* parent, const char* name, int x, int y) {
  auto* c = new QCheckBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setGeometry(x, y, 18, 18);
  return c;
}

}  // namespace

// Creates the controls with English captions, wires them to the handlers and sets the replaceable
// hooks MakeSession, RunModal and OpenUrl. The layer tree is left empty here, and DeviceManager
// and MainTree may still be null, which the handlers check for.
TfrmDEVDiscovery::TfrmDEVDiscovery(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("frmDEVDiscovery"));
  setWindowTitle(QStringLiteral("On line search"));
  resize(900, 560);
  lbTip = DialogLabel(this, "lbTip", "...", 8, 6);
  lbTip->resize(400, 18);
  lvDVRInfo = new QTreeWidget(this);
  lvDVRInfo->setObjectName(QStringLiteral("lvDVRInfo"));
  lvDVRInfo->setHeaderLabels({QStringLiteral("Number"), QStringLiteral("IP Address/uid"), QStringLiteral("Mac Address"),
                              QStringLiteral("Sub mask"), QStringLiteral("Gateway"), QStringLiteral("Port"),
                              QStringLiteral("Memo")});
  lvDVRInfo->setRootIsDecorated(false);
  lvDVRInfo->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvDVRInfo->setGeometry(8, 28, 620, 360);
  jlSelectAll = new corvel::TKvLabel(this);
  jlSelectAll->setObjectName(QStringLiteral("jlSelectAll"));
  jlSelectAll->SetCaption(QStringLiteral("Select All"));
  jlSelectAll->setGeometry(8, 392, 80, 20);
  jlSelectNone = new corvel::TKvLabel(this);
  jlSelectNone->setObjectName(QStringLiteral("jlSelectNone"));
  jlSelectNone->SetCaption(QStringLiteral("Select None"));
  jlSelectNone->setGeometry(92, 392, 80, 20);

  DialogLabel(this, "lbIP", "IP:", 8, 420);
  edIP = DialogEdit(this, "edIP", 80, 418, 130);
  DialogLabel(this, "lbMask", "Sub mask:", 220, 420);
  edMask = DialogEdit(this, "edMask", 300, 418, 130);
  DialogLabel(this, "lbGateway", "Gateway:", 440, 420);
  edGateway = DialogEdit(this, "edGateway", 510, 418, 118);
  DialogLabel(this, "lbPort", "Port:", 8, 448);
  edPort = DialogEdit(this, "edPort", 80, 446, 130);
  DialogLabel(this, "lbUser", "User:", 220, 448);
  edLogoUser = DialogEdit(this, "edLogoUser", 300, 446, 130);
  edLogoUser->setMaxLength(12);
  DialogLabel(this, "lbPSW", "Password:", 440, 448);
  edLogoPSW = DialogEdit(this, "edLogoPSW", 510, 446, 118);
  edLogoPSW->setMaxLength(20);
  edLogoPSW->setEchoMode(QLineEdit::Password);

  chkFilterIP = Tick(this, "chkFilterIP", 8, 480);
  lbl1 = DialogLabel(this, "lbl1", "Show Added Device", 30, 480);
  chkSearchAdd = Tick(this, "chkSearchAdd", 180, 480);
  lbl2 = DialogLabel(this, "lbl2", "Search and join", 202, 480);
  chkOnvif = Tick(this, "chkOnvif", 350, 480);
  lbOnvif = DialogLabel(this, "lbOnvif", "Onvif", 372, 480);
  // Presses on these captions go through eventFilter, which toggles the box next to each.
  for (QLabel* l : {lbl1, lbl2, lbOnvif}) l->installEventFilter(this);

  btnSearch = DialogButton(this, "btnSearch", "Search", 8, 510);
  btnSetDevice = DialogButton(this, "btnSetDevice", "Modify", 84, 510);
  btnBatch = DialogButton(this, "btnBatch", "Bulk Change", 160, 510);
  btnBatch->resize(90, 26);
  btnDefault = DialogButton(this, "btnDefault", "Factory Defaults", 256, 510);
  btnDefault->resize(110, 26);
  btnAdd = DialogButton(this, "btnAdd", "Manually Add", 372, 510);
  btnAdd->resize(100, 26);
  btnClose = DialogButton(this, "btnClose", "Close", 560, 510);
  btnSelect = DialogButton(this, "btnSelect", "Select", 480, 510);
  // Stays hidden and has no handler here, though EnableButtons switches it along with the others.
  btnSelect->hide();
  btnAddToLayer = DialogButton(this, "btnAddToLayer", ">>>", 636, 160);
  btnAddToLayer->resize(40, 26);
  btnDelete = DialogButton(this, "btnDelete", "<<<", 636, 200);
  btnDelete->resize(40, 26);
  tvLayer = new QTreeWidget(this);
  tvLayer->setObjectName(QStringLiteral("tvLayer"));
  tvLayer->setHeaderHidden(true);
  tvLayer->setGeometry(684, 28, 208, 440);
  edDevName = DialogEdit(this, "edDevName", 684, 476, 140);
  edDevName->setMaxLength(32);
  btnModifyName = DialogButton(this, "btnModifyName", "Modify", 828, 474);
  btnModifyName->resize(64, 26);

  btnSearch->OnClick = [this](corvel::TImgBtn*) { btnSearchClick(); };
  btnSetDevice->OnClick = [this](corvel::TImgBtn*) { btnSetDeviceClick(); };
  btnBatch->OnClick = [this](corvel::TImgBtn*) { btnBatchClick(); };
  btnDefault->OnClick = [this](corvel::TImgBtn*) { btnDefaultClick(); };
  btnAdd->OnClick = [this](corvel::TImgBtn*) { btnAddClick(); };
  btnClose->OnClick = [this](corvel::TImgBtn*) { btnCloseClick(); };
  btnAddToLayer->OnClick = [this](corvel::TImgBtn*) { btnAddToLayerClick(); };
  btnDelete->OnClick = [this](corvel::TImgBtn*) { btnDeleteClick(); };
  btnModifyName->OnClick = [this](corvel::TImgBtn*) { btnModifyNameClick(); };
  jlSelectAll->OnClick = [this](corvel::TKvLabel*) { jlCopySelectAllClick(0); };
  jlSelectNone->OnClick = [this](corvel::TKvLabel*) { jlCopySelectAllClick(1); };
  // The clicked item is not passed on: the handlers read the tree's current item, so RunSearch can
  // call lvDVRInfoClick directly too.
  connect(lvDVRInfo, &QTreeWidget::itemClicked, this, [this] { lvDVRInfoClick(); });
  connect(lvDVRInfo, &QTreeWidget::itemDoubleClicked, this, [this] { lvDVRInfoDblClick(); });
  connect(tvLayer, &QTreeWidget::itemClicked, this, [this] { tvLayerClick(); });

  // Called by RunSearch once per slot. A null result means that this make is not searched, which
  // covers slot numbers without a make as well as an SDK that did not start.
  MakeSession = [](int make) -> std::unique_ptr<TNetDVRBase> {
    switch (make) {
      case VENDOR_HIK:
        THikNetDVR::Startup();  // its result does not matter: the search plug-in says
        return std::make_unique<THikNetDVR>();
      case VENDOR_DH:
        if (TDHNetDVR::Startup()) return std::make_unique<TDHNetDVR>();
        return nullptr;
      case VENDOR_ONVIF:
        if (THarrowDVR::Startup()) return std::make_unique<THarrowDVR>();
        return nullptr;
      case VENDOR_XM:
        if (TMarlinDVR::Startup()) return std::make_unique<TMarlinDVR>();
        return nullptr;
      default:
        return nullptr;
    }
  };
  RunModal = [](QDialog* d) { return corvel::ExecModal(d); };
  OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

  ClearFields();
  // Renaming stays off until tvLayerClick finds a device under the current item.
  btnModifyName->SetEnabled(false);
  // Comes last, when all the controls and their captions exist.
  corvel::LocalizeControl(this);
}

// Covers a window destroyed without a close; after a close the slots are already empty and this
// does nothing.
TfrmDEVDiscovery::~TfrmDEVDiscovery() {
  FreeSessions();
}

// Returns null for a number out of range and for an empty slot. With RowMake giving -1 for no row,
// callers can write Session(RowMake(row)) without testing the row first.
TNetDVRBase* TfrmDEVDiscovery::Session(int Make) const {
  return Make >= 0 && Make < kMakeSlots ? sessions_[static_cast<size_t>(Make)].get() : nullptr;
}

int TfrmDEVDiscovery::RowMake(const QTreeWidgetItem* Row) {
  return Row != nullptr ? Row->data(0, kMakeRole).toInt() : -1;
}

// The index counts within the result of the make's last search, so it is meaningful only together
// with the session in that make's slot.
int TfrmDEVDiscovery::RowRecord(const QTreeWidgetItem* Row) {
  return Row != nullptr ? Row->data(0, kRecordRole).toInt() : -1;
}

// The make is ignored: one user name serves them all.
std::string TfrmDEVDiscovery::FactoryUser(int) {
  return "admin";
}

// The passwords come from the deployment's settings. Makes without a case of their own, ONVIF
// among them, share one key.
std::string TfrmDEVDiscovery::FactoryPassword(int Make) {
  switch (Make) {
    case VENDOR_HIK:
      return corvel::DeploymentSetting("FactoryPwdHik");
    case VENDOR_DH:
      return corvel::DeploymentSetting("FactoryPwdDH");
    case VENDOR_XM:
      return corvel::DeploymentSetting("FactoryPwdXM");
    default:
      return corvel::DeploymentSetting("FactoryPwdOther");
  }
}

// A field may fill its whole width without a terminating zero, so the length is bounded: 16
// characters in a field of 16 give all 16 and read no further.
std::string TfrmDEVDiscovery::FieldText(const char* Field, size_t Width) {
  return std::string(Field, strnlen(Field, Width));
}

// The conversion returns a signed number. Going through uint32_t keeps values with the top bit set
// from comparing as negative and sorting ahead of the rest.
bool TfrmDEVDiscovery::AddressBefore(const std::string& A, const std::string& B) {
  const auto a = static_cast<uint64_t>(static_cast<uint32_t>(corvel::IPToInt(A, false)));
  const auto b = static_cast<uint64_t>(static_cast<uint32_t>(corvel::IPToInt(B, false)));
  return a < b;
}

// Without an operation log the text is dropped silently.
void TfrmDEVDiscovery::Log(const std::string& Text) {
  if (corvel::OperationLog != nullptr) corvel::WriteOperationLog(corvel::OperationLog, 4, Text, UserName, 0);
}

// LastNotice keeps the text after the balloon is gone. Balloon only chooses between the two ways
// of showing it at the control.
void TfrmDEVDiscovery::Notice(const std::string& Text, QWidget* At, bool Balloon) {
  LastNotice = Text;
  if (Balloon)
    corvel::ShowBalloonAtControl(Text, At, 5000);
  else
    corvel::ShowBalloonOnControl(Text, At, 5000);
}

// A missing manager counts as a failure too, with an empty error text in the log. The callers in
// this class ignore the result: after a failed save the change stays in memory and in the trees,
// and the operator sees the notice.
bool TfrmDEVDiscovery::SaveDevices() {
  std::string error;
  if (DeviceManager != nullptr && DeviceManager->DeviceFile().Save(&error)) return true;
  LastNotice = TranslateText("Save Failure!");
  corvel::ShowBalloonOnControl(LastNotice, tvLayer, 5000);
  Log(LastNotice + " DevData.xml: " + error);
  return false;
}

// Runs on each show and at the start of each search, so the user and password have to be typed
// again after either.
void TfrmDEVDiscovery::ClearFields() {
  lbTip->setText(QStringLiteral("..."));
  for (QLineEdit* e : {edIP, edMask, edGateway, edPort, edLogoUser, edLogoPSW}) e->clear();
}

void TfrmDEVDiscovery::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  FormShow();
}

// Only items without a check state get one, so ticks set earlier survive a second show. The first
// child of the root is then made current, which gives the add buttons a target at once if that
// child is a layer.
void TfrmDEVDiscovery::FormShow() {
  ClearFields();
  // The layer tree is a check tree: devices are ticked for "<<<".
  for (QTreeWidgetItemIterator it(tvLayer); *it != nullptr; ++it)
    if (!(*it)->data(0, Qt::CheckStateRole).isValid()) (*it)->setCheckState(0, Qt::Unchecked);
  QTreeWidgetItem* root = tvLayer->topLevelItem(0);
  if (root != nullptr && root->childCount() > 0) tvLayer->setCurrentItem(root->child(0));
}

// Makes the three captions behave like the text of a check box. The press is consumed even when
// the box is disabled, so during a long action the labels are as inactive as the boxes.
bool TfrmDEVDiscovery::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::MouseButtonPress) {
    QCheckBox* box = Watched == lbl1      ? chkFilterIP
                     : Watched == lbl2    ? chkSearchAdd
                     : Watched == lbOnvif ? chkOnvif
                                          : nullptr;
    if (box != nullptr) {
      if (box->isEnabled()) box->toggle();
      return true;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

// Returns null without a manager, without a matching object, and for a node that is not a layer;
// the cast is valid only after the DOT check.
corvel::TLayer* TfrmDEVDiscovery::SelectedLayer() const {
  QTreeWidgetItem* node = tvLayer->currentItem();
  corvel::TDeviceObject* o = DeviceManager != nullptr ? corvel::NodeOfItem(*DeviceManager, node) : nullptr;
  return o != nullptr && o->DOT == corvel::DOT_LAYER ? static_cast<corvel::TLayer*>(o) : nullptr;
}

// With "Search and join" ticked, a layer must be selected before the search starts, because
// RunSearch adds devices while it runs.
void TfrmDEVDiscovery::btnSearchClick() {
  if (chkSearchAdd->isChecked()) {
    corvel::TLayer* layer = SelectedLayer();
    if (layer == nullptr) {
      Notice(TranslateText("Please Select a Layer!"), tvLayer, true);
      return;
    }
    // The layer and its node are remembered together, so a selection that moves during the search
    // does not redirect the devices. They keep their values when the box is not ticked; join_
    // alone decides whether they are used.
    join_layer_ = layer;
    join_node_ = tvLayer->currentItem();
  }
  join_ = chkSearchAdd->isChecked();
  RunSearch();
}

// Takes the rows out of the widget and puts the same items back, so ticks and the stored make and
// record index survive. Equal addresses keep their order, and the numbers run from 1 again. The
// current row is lost on the way, and RunSearch sets it anew.
void TfrmDEVDiscovery::SortRows() {
  QList<QTreeWidgetItem*> rows;
  while (lvDVRInfo->topLevelItemCount() > 0) rows.append(lvDVRInfo->takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    return AddressBefore(a->text(colIP).toStdString(), b->text(colIP).toStdString());
  });
  lvDVRInfo->addTopLevelItems(rows);
  for (int i = 0; i < rows.size(); ++i) rows[i]->setText(colNumber, QString::number(i + 1));
}

// Searches one make after another and merges the answers into one list, adding each new device to
// the chosen layer if join_ is set. It must not return between the disabling and the enabling of
// the buttons, or the window would stay locked with the wait form open.
void TfrmDEVDiscovery::RunSearch() {
  lvDVRInfo->clear();
  ClearFields();
  EnableButtons(false);
  lbTip->setText(QString::fromStdString(TranslateText("Search") + "..."));
  btnSearch->SetEnabled(false);
  // While this is set closeEvent refuses, since closing would free the session that is being
  // searched.
  searching_ = true;
  int found = 0;
  corvel::ShowWaitForm(true, this, 1, 0);
  corvel::SetWaitFormText("", TranslateText("Being processed, please wait") + "...");
  // The same callback reports the start and the end of the search; searching_ is already up to
  // date at both calls.
  if (OnSearchStateChange) OnSearchStateChange(this);
  layer_node_ = join_node_;
  std::vector<TSearchResult> records(kRecordsInBuffer);
  for (int make = 0; make < kMakeSlots && !QApplication::closingDown(); ++make) {
    // With Onvif ticked only that make is searched, otherwise all the others. A skipped make keeps
    // its session from an earlier search.
    if (chkOnvif->isChecked() != (make == VENDOR_ONVIF)) continue;
    auto& slot = sessions_[static_cast<size_t>(make)];
    // The old search is closed on the worker and finished before its session is destroyed and
    // replaced.
    if (slot) {
      TNetDVRBase* old = slot.get();
      corvel::ExecInThread([old] { old->SearchClose(); });
      slot.reset();
    }
    slot = MakeSession ? MakeSession(make) : nullptr;
    if (!slot) continue;
    TNetDVRBase* s = slot.get();
    // Set afresh for each make, because SearchDevice gets it by pointer and can change it.
    int bytes = kSearchBufferBytes;
    int n = 0;
    // Clears what the previous make left in the shared buffer.
    std::fill(records.begin(), records.end(), TSearchResult{});
    corvel::ExecInThread([&] { n = s->SearchDevice(kSearchTimeoutMs, records.data(), &bytes); });
    // A count above the buffer's capacity is cut to it, and a negative count simply lists nothing.
    n = std::min<int>(n, static_cast<int>(records.size()));
    for (int i = 0; i < n; ++i) {
      const TSearchResult& r = records[static_cast<size_t>(i)];
      const std::string ip = FieldText(r.IP, sizeof r.IP);
      // The skipped record still uses up its index i, so the index stored with later rows matches
      // the session's own result.
      if (ip == "0.0.0.0") continue;
      const std::string mac = corvel::NormalizeMacText(FieldText(r.MAC, sizeof r.MAC));
      bool listed = false;
      // Compares with the rows of all the makes so far. A device that answers two makes therefore
      // keeps the row, and the session, of the one with the lower slot number.
      for (int k = 0; k < lvDVRInfo->topLevelItemCount() && !listed; ++k) {
        const QTreeWidgetItem* row = lvDVRInfo->topLevelItem(k);
        // An empty MAC (ONVIF answers carry none) tells nothing: such rows differ by address and port.
        listed = mac.empty() ? row->text(colMac).isEmpty() && row->text(colIP).toStdString() == ip &&
                                   row->text(colPort).toInt() == r.Port
                             : row->text(colMac).toStdString() == mac;
      }
      if (listed) continue;
      // The box works opposite to its name: unticked, devices already in the manager are left out;
      // ticked, they are listed too.
      if (!chkFilterIP->isChecked() && DeviceManager != nullptr && DeviceManager->FindDevice(ip, r.Port) != nullptr)
        continue;
      auto* row = new QTreeWidgetItem(lvDVRInfo);
      row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
      row->setCheckState(0, Qt::Unchecked);
      // The new row is already in the widget and counted, so the first gets 1. SortRows renumbers
      // them afterwards.
      row->setText(colNumber, QString::number(lvDVRInfo->topLevelItemCount()));
      row->setText(colIP, QString::fromStdString(ip));
      row->setText(colMac, QString::fromStdString(mac));
      row->setText(colMask, QString::fromStdString(FieldText(r.Mask, sizeof r.Mask)));
      row->setText(colGateway, QString::fromStdString(FieldText(r.Gateway, sizeof r.Gateway)));
      row->setText(colPort, QString::number(r.Port));
      row->setText(colMemo, QString::fromStdString(FieldText(r.DeviceName, sizeof r.DeviceName)));
      // These two values are the way back from a row to its device: the session's slot, and the
      // record within that session's result.
      row->setData(0, kMakeRole, make);
      row->setData(0, kRecordRole, i);
      ++found;
      if (join_) AddFoundDevice(ip, r.Port, make, join_layer_);
    }
    // Sorting after each make shows an ordered list while later makes are still being searched.
    SortRows();
    if (lvDVRInfo->topLevelItemCount() > 0) {
      lvDVRInfo->setCurrentItem(lvDVRInfo->topLevelItem(0));
      lvDVRInfoClick();
    }
  }
  lbTip->setText(QString::fromStdString(TranslateText("Count") + ": " + std::to_string(found)));
  btnSearch->SetEnabled(true);
  searching_ = false;
  // Saved once after all the makes, not per device. The count is of rows listed, so this also
  // saves when the rows were devices the manager already had.
  if (join_ && found > 0) SaveDevices();
  EnableButtons(true);
  if (lvDVRInfo->currentItem() != nullptr) lvDVRInfoClick();  // an ONVIF row keeps Modify off
  if (OnSearchStateChange) OnSearchStateChange(this);
  corvel::ShowWaitForm(false, nullptr, 0, 0);
}

// Copies the row's address data into the edit fields, which the modify, batch and default actions
// read. User and password are left as typed. If no row is current, the last one is taken.
void TfrmDEVDiscovery::lvDVRInfoClick() {
  if (lvDVRInfo->currentItem() == nullptr && lvDVRInfo->topLevelItemCount() > 0)
    lvDVRInfo->setCurrentItem(lvDVRInfo->topLevelItem(lvDVRInfo->topLevelItemCount() - 1));
  QTreeWidgetItem* row = lvDVRInfo->currentItem();
  // Without a session the fields and buttons stay as they were.
  if (row == nullptr || Session(RowMake(row)) == nullptr) return;
  edIP->setText(row->text(colIP));
  edPort->setText(row->text(colPort));
  edMask->setText(row->text(colMask));
  edGateway->setText(row->text(colGateway));
  // ONVIF rows can be added to a layer but not changed from here.
  const bool modifiable = RowMake(row) != VENDOR_ONVIF;
  btnSetDevice->SetEnabled(modifiable);
  btnBatch->SetEnabled(modifiable);
  btnDefault->SetEnabled(modifiable);
}

// Opens the device's web page at its address alone; the port in the list is not used for the URL.
void TfrmDEVDiscovery::lvDVRInfoDblClick() {
  QTreeWidgetItem* row = lvDVRInfo->currentItem();
  if (row == nullptr || Session(RowMake(row)) == nullptr) return;
  // Only a valid IPv4 address, as a URL's host: the text comes from the network.
  const std::string ip = row->text(colIP).toStdString();
  if (!corvel::IsIPAddress(ip)) return;
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(QString::fromStdString(ip).trimmed());
  if (url.isValid() && OpenUrl) OpenUrl(url);
}

// Tag 0 ticks every row, any other value unticks them; the two labels pass 0 and 1.
void TfrmDEVDiscovery::jlCopySelectAllClick(int Tag) {
  for (int i = 0; i < lvDVRInfo->topLevelItemCount(); ++i)
    lvDVRInfo->topLevelItem(i)->setCheckState(0, Tag == 0 ? Qt::Checked : Qt::Unchecked);
}

// Checks address, port, mask and user in this order and puts the focus on the first that fails,
// without a message. Gateway and password are not checked and may be empty.
bool TfrmDEVDiscovery::CheckFields() {
  bool number = false;
  // Only the success flag is wanted; the number itself is read again later by NumberOr.
  edPort->text().toInt(&number);
  QLineEdit* bad = !corvel::IsIPAddress(Text(edIP))         ? edIP
                   : !number                                ? edPort
                   : !corvel::IsIPAddress(Text(edMask))     ? edMask
                   : edLogoUser->text().trimmed().isEmpty() ? edLogoUser
                                                            : nullptr;
  if (bad != nullptr) bad->setFocus();
  return bad == nullptr;
}

// The address is a parameter because a batch gives each row its own, while mask, gateway and port
// are shared from the fields. The remaining members stay zero; callers name the device to
// SetDevice by its record index.
void TfrmDEVDiscovery::FillRecord(TSearchResult& Record, const std::string& Address) const {
  Record = TSearchResult{};
  Copy(Record.IP, sizeof Record.IP, Address);
  Copy(Record.Mask, sizeof Record.Mask, Text(edMask));
  Copy(Record.Gateway, sizeof Record.Gateway, Text(edGateway));
  Record.Port = static_cast<uint16_t>(NumberOr(edPort->text(), 80));
}

// Writes the values FillRecord sent, so the row shows what the device was given. The row keeps its
// place and its stored record index, which further changes still need.
void TfrmDEVDiscovery::SetRowAddress(QTreeWidgetItem* Row, const std::string& Address) const {
  Row->setText(colIP, QString::fromStdString(Address));
  Row->setText(colPort, QString::number(NumberOr(edPort->text(), 80)));
  Row->setText(colMask, edMask->text());
  Row->setText(colGateway, edGateway->text());
}

void TfrmDEVDiscovery::btnSetDeviceClick() {
  QTreeWidgetItem* row = lvDVRInfo->currentItem();
  TNetDVRBase* s = Session(RowMake(row));
  // A null row ends here too, because its make is -1 and has no session.
  if (s == nullptr || RowMake(row) == VENDOR_ONVIF || !CheckFields()) return;
  EnableButtons(false);
  TSearchResult record;
  FillRecord(record, Text(edIP));
  // The texts are read before the worker runs, so that the widgets are touched only on the
  // window's thread.
  const std::string user = Text(edLogoUser), password = Text(edLogoPSW);
  const int index = RowRecord(row);
  int result = 0;
  corvel::ExecInThread([&] { result = s->SetDevice(index, user, password, &record); });
  // Only 1 or more counts as changed; on anything else the row keeps its old address.
  if (result >= 1) {
    SetRowAddress(row, Text(edIP));
    LastNotice = TranslateText("Success");
    QMessageBox box(QMessageBox::Information, QString::fromStdString(TranslateText("Prompt")),
                    QString::fromStdString(LastNotice), QMessageBox::Ok, this);
    corvel::TranslateStandardButtons(&box);
    RunModal(&box);
  }
  EnableButtons(true);
}

void TfrmDEVDiscovery::btnBatchClick() {
  std::vector<QTreeWidgetItem*> rows;
  for (int i = 0; i < lvDVRInfo->topLevelItemCount(); ++i)
    if (lvDVRInfo->topLevelItem(i)->checkState(0) == Qt::Checked) rows.push_back(lvDVRInfo->topLevelItem(i));
  if (rows.empty() || !CheckFields()) return;
  corvel::ShowWaitForm(true, this, 2, static_cast<int>(rows.size()));
  corvel::SetWaitFormText("", TranslateText("Waiting..."));
  EnableButtons(false);
  const auto mask = static_cast<uint32_t>(corvel::IPToInt(Text(edMask), true));
  auto next = static_cast<uint32_t>(corvel::IPToInt(Text(edIP), true));
  const uint32_t network = next & mask;
  const std::string user = Text(edLogoUser), password = Text(edLogoPSW);
  std::string left;
  for (size_t k = 0; k < rows.size(); ++k) {
    QTreeWidgetItem* row = rows[k];
    TNetDVRBase* s = Session(RowMake(row));
    // Stepped before any skip, so that rows without a session still move the progress on.
    corvel::StepWaitForm(1);
    if (s == nullptr) continue;
    // The network and broadcast addresses, and addresses past the subnet, are never given out.
    if ((next & mask) != network || (next & ~mask) == 0 || (next | mask) == 0xFFFFFFFFu) {
      for (size_t j = k; j < rows.size(); ++j) left += (left.empty() ? "" : ", ") + rows[j]->text(colIP).toStdString();
      break;
    }
    const std::string old = row->text(colIP).toStdString();
    const std::string address = corvel::IntToIP(static_cast<int32_t>(next), true);
    TSearchResult record;
    FillRecord(record, address);
    const int index = RowRecord(row);
    int result = 0;
    corvel::ExecInThread([&] { result = s->SetDevice(index, user, password, &record); });
    corvel::SetWaitFormText(
        "", old + " to " + address + " " + (result >= 1 ? TranslateText("Success") : TranslateText("Failure")));
    if (result >= 1) SetRowAddress(row, address);
    // Advances after a failure as well, so the address of a failed row is left unused. A row
    // without a session does not get this far and uses none up.
    ++next;
  }
  EnableButtons(true);
  corvel::ShowWaitForm(false, nullptr, 0, 0);
  if (!left.empty()) Notice(TranslateText("Not changed, no address left in the subnet:") + " " + left, btnBatch, false);
}

// Asks for a login, then restores the device's configuration through the session that found it.
// The host and port come from the edit fields, not from the row, so an edited address is the one
// contacted.
void TfrmDEVDiscovery::btnDefaultClick() {
  QTreeWidgetItem* row = lvDVRInfo->currentItem();
  TNetDVRBase* s = Session(RowMake(row));
  if (s == nullptr) return;
  TfrmInputPassword prompt(this);
  prompt.setWindowTitle(QString::fromStdString(TranslateText("Device") + TranslateText("Password")));
  if (RunModal(&prompt) != QDialog::Accepted) return;
  const std::string host = Text(edIP), user = prompt.edLogoUser->text().toStdString();
  const std::string password = prompt.edLogoPSW->text().toStdString();
  const int port = NumberOr(edPort->text(), 80);
  bool restored = false;
  bool logged_in = false;
  // The order matters: an active session is switched off before the new login, and RestoreConfig
  // is called only once that login has succeeded.
  corvel::ExecInThread([&] {
    s->SetChannelCount(0);
    s->SetIPType(0);
    if (s->Active) s->SetActive(false);
    logged_in = s->Login(host, user, static_cast<uint16_t>(port), password);
    if (logged_in) restored = s->RestoreConfig() != 0;
  });
  // The window goes on handling messages for half a second between the restore and the logout. The
  // logout then runs whether or not the login succeeded, and the session stays in its slot for the
  // row.
  corvel::WaitWithMessages(500);
  corvel::ExecInThread([&] { s->Logout(); });
  if (restored) Notice(TranslateText("Success") + "!", btnDefault, false);
}

// Walks the whole main tree comparing the stored GUID, which finds layers and devices alike.
// Returns null when there is no main tree or no match, so callers have to test the result before
// using it.
QTreeWidgetItem* TfrmDEVDiscovery::MainNodeOf(const std::string& GUID) const {
  if (MainTree == nullptr) return nullptr;
  for (QTreeWidgetItemIterator it(MainTree); *it != nullptr; ++it)
    if ((*it)->data(0, corvel::kTreeNodeRole).toString().toStdString() == GUID) return *it;
  return nullptr;
}

// Puts the device with one child per camera into both trees. An item can have only one parent, so
// the nodes are built twice. DeviceManager must be set: both callers get this far only with a
// layer, which needs the manager.
void TfrmDEVDiscovery::AddDeviceNodes(corvel::TNetDVR* d, QTreeWidgetItem* LayerNode) {
  auto make = [d](int image) {
    QTreeWidgetItem* node = corvel::NewTreeNode(d->DVRName, image, d->GUID);
    for (int i = 0; i < d->ChannelCount; ++i)
      node->addChild(corvel::NewTreeNode(corvel::GetCameraName(d, i), corvel::kImageCamera));
    return node;
  };
  if (LayerNode != nullptr) {
    QTreeWidgetItem* node = make(corvel::kImageDevice);
    // The ticks belong to the layer tree only; btnDeleteClick reads them to choose what goes.
    node->setCheckState(0, Qt::Unchecked);
    for (int i = 0; i < node->childCount(); ++i) node->child(i)->setCheckState(0, Qt::Unchecked);
    LayerNode->addChild(node);
    LayerNode->setExpanded(true);
  }
  if (corvel::TLayer* layer = DeviceManager->LayerOf(d))
    if (QTreeWidgetItem* main = MainNodeOf(layer->GUID)) main->addChild(make(corvel::kImageDeviceOffline));
  // Drops earlier rights and allows each camera the set has room for: 4 channels set bits 0 to 3.
  d->CameraRights.reset();
  for (int i = 0; i < d->ChannelCount && i < static_cast<int>(d->CameraRights.size()); ++i)
    d->CameraRights.set(static_cast<size_t>(i));
}

// Adds one device with factory login data, then asks it for its cameras. Nothing happens when the
// manager already has the address and port, so adding the same row twice makes one device. Callers
// set layer_node_ beforehand and save afterwards, once for all the devices.
void TfrmDEVDiscovery::AddFoundDevice(const std::string& Address, int Port, int Make, corvel::TLayer* Layer) {
  if (Layer == nullptr || DeviceManager == nullptr || DeviceManager->FindDevice(Address, Port) != nullptr) return;
  corvel::TNetDVR* d = Layer->AddDevice();
  d->DVRName = Address;
  d->Host = Address;
  d->Port = static_cast<uint16_t>(Port == 0 ? 80 : Port);
  // One camera is assumed until a login tells the real number.
  d->ChannelCount = 1;
  d->AlarmIn = 0;
  d->CameraBase = static_cast<uint16_t>(DeviceManager->NextCameraBase(1, nullptr));
  d->Vendor = d->SDKVendor = static_cast<uint8_t>(Make);
  d->UseAlias = false;
  d->WebPort = 80;
  d->User = FactoryUser(Make);
  d->Pwd = FactoryPassword(Make);
  // Uses the session of the make that found the device. When the login fails, or there is no
  // session, the device still stays in the layer with its single camera.
  if (TNetDVRBase* s = Session(Make)) {
    const corvel::TDeviceNames got = corvel::LoginForNames(*s, d->Host, d->Port, d->User, d->Pwd);
    if (got.Active) {
      d->ChannelCount = got.Count;
      d->CameraNames = got.Names;
    }
  }
  AddDeviceNodes(d, layer_node_);
  Log(TranslateText("Add Device:") + d->DVRName);
  // The last argument is 0 for an added device and 1 for one about to be deleted.
  if (OnDeviceChange) OnDeviceChange(this, d, 0);
}

void TfrmDEVDiscovery::btnAddToLayerClick() {
  corvel::TLayer* layer = SelectedLayer();
  if (layer == nullptr) {
    Notice(TranslateText("Please Select a Layer!"), tvLayer, true);
    return;
  }
  corvel::ShowWaitForm(true, this, 1, 0);
  corvel::SetWaitFormText("", TranslateText("Being processed, please wait") + "...");
  EnableButtons(false);
  // AddFoundDevice hangs the new nodes under this item, so it has to be set before the loop.
  layer_node_ = tvLayer->currentItem();
  bool any = false;
  for (int i = 0; i < lvDVRInfo->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvDVRInfo->topLevelItem(i);
    if (row->checkState(0) != Qt::Checked) continue;
    // Set for any ticked row, even one whose device the manager already has.
    any = true;
    AddFoundDevice(row->text(colIP).toStdString(), NumberOr(row->text(colPort), 80), RowMake(row), layer);
  }
  EnableButtons(true);
  if (any) {
    SaveDevices();
    // Tells closeEvent to consult OnChangedClose before the window closes.
    DevicesChanged = true;
  }
  corvel::ShowWaitForm(false, nullptr, 0, 0);
}

void TfrmDEVDiscovery::btnAddClick() {
  corvel::TLayer* layer = SelectedLayer();
  if (layer == nullptr) {
    Notice(TranslateText("Please Select a Layer!"), tvLayer, true);
    return;
  }
  // Taken together with the layer, before the dialog runs, so that the device and its node end up
  // in the same place.
  QTreeWidgetItem* layer_node = tvLayer->currentItem();
  TfrmDVRDevice dlg(window());
  dlg.setWindowTitle(QString::fromStdString(TranslateText("Add Device")));
  dlg.btnOK->SetCaption(QString::fromStdString(TranslateText("Add")));
  dlg.DeviceManager = DeviceManager;
  dlg.edParent->setText(QString::fromStdString(layer->Name));
  dlg.SetEditMode(true);
  // No device is handed over, as this dialog adds one. It is created in the layer only after the
  // dialog has been accepted, so a cancel leaves nothing behind.
  dlg.EditDevice = nullptr;
  dlg.MakeChangeArmed = true;
  dlg.seAlarmIn->setValue(1);
  dlg.btnCopy->hide();
  // Runs the change handler once for the make the dialog opens with; a negative code means there
  // is none to run it for.
  if (dlg.VendorCode() >= 0) dlg.cmbVendorChange();
  if (RunModal(&dlg) != QDialog::Accepted) return;
  corvel::TNetDVR* d = layer->AddDevice();
  d->DVRName = dlg.edName->text().toStdString();
  d->Host = dlg.edIP->text().trimmed().toStdString();
  d->Port = static_cast<uint16_t>(dlg.PortNumber(8000));
  d->User = dlg.edLogoUser->text().toStdString();
  d->Pwd = dlg.edLogoPSW->text().toStdString();
  d->ChannelCount = dlg.seCamera->value();
  d->AlarmIn = static_cast<uint8_t>(dlg.seAlarmIn->value());
  d->AlarmOut = static_cast<uint8_t>(dlg.seAlarmOut->value());
  d->CameraBase = static_cast<uint16_t>(dlg.seCameraBase->value());
  d->Vendor = d->SDKVendor = static_cast<uint8_t>(dlg.VendorCode());
  d->UseAlias = dlg.chkUseAlias->isChecked();
  d->WebPort = static_cast<uint16_t>(dlg.seWebPort->value());
  d->IPType = static_cast<uint8_t>(dlg.IPTypeCode());
  // Keeps no more aliases than cameras: 16 aliases with 4 cameras leave the first 4. This has to
  // come before AddDeviceNodes, which names the camera nodes.
  if (d->UseAlias) {
    d->CameraAliases.assign(
        dlg.Aliases.begin(),
        dlg.Aliases.begin() + std::min<size_t>(dlg.Aliases.size(), static_cast<size_t>(d->ChannelCount)));
    d->CameraNames = d->CameraAliases;
  }
  AddDeviceNodes(d, layer_node);
  if (OnDeviceChange) OnDeviceChange(this, d, 0);
  Log(TranslateText("Add Device:") + dlg.edName->text().toStdString());
  SaveDevices();
}

// Works in two passes: the first collects the ticked devices that are not busy and announces them,
// the second removes them. Removing during the first would delete items from under the tree
// iterator.
void TfrmDEVDiscovery::btnDeleteClick() {
  if (tvLayer->currentItem() == nullptr || DeviceManager == nullptr) return;
  // Not under another wait: it may still return into a device or node deleted here.
  if (corvel::RefusedUnderWait([&] { Notice(TranslateText(corvel::kDeviceBusyText), btnDelete, true); })) return;
  corvel::ShowWaitForm(true, this, 1, 0);
  corvel::SetWaitFormText("", TranslateText("Being processed, please wait") + "...");
  EnableButtons(false);
  std::vector<std::pair<QTreeWidgetItem*, corvel::TNetDVR*>> gone;
  bool busy = false;
  DeviceManager->SetUpdating(true);
  DeviceManager->Lock(true);
  for (QTreeWidgetItemIterator it(tvLayer); *it != nullptr; ++it) {
    if ((*it)->checkState(0) != Qt::Checked) continue;
    corvel::TDeviceObject* o = corvel::NodeOfItem(*DeviceManager, *it);
    // Ticked layers and cameras are passed over; only whole devices are deleted.
    if (o == nullptr || o->DOT != corvel::DOT_DEVICE) continue;
    auto* d = static_cast<corvel::TNetDVR*>(o);
    // An add or a command of it still waits for the device (its session may be switching on).
    if (DeviceManager->Busy(*d)) {
      busy = true;
      continue;
    }
    gone.emplace_back(*it, d);
    // Called while the device still exists, so the receiver can still use it.
    if (OnDeviceChange) OnDeviceChange(this, d, 1);
    Log(TranslateText("Delete Device:") + d->DVRName);
  }
  DeviceManager->Lock(false);
  DeviceManager->SetUpdating(false);
  EnableButtons(true);
  // The order within a turn matters: the main tree's node is looked up by the device's GUID, so it
  // goes first; after RemoveDevice the pointer must not be used. Deleting the layer tree's item
  // takes its camera children along. A null from MainNodeOf is harmless to delete.
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
    delete MainNodeOf(it->second->GUID);
    if (corvel::TLayer* layer = DeviceManager->LayerOf(it->second)) layer->RemoveDevice(it->second);
    delete it->first;
  }
  // When every ticked device was busy, nothing changed and nothing is saved.
  if (!gone.empty()) {
    SaveDevices();
    DevicesChanged = true;
  }
  corvel::ShowWaitForm(false, nullptr, 0, 0);
  if (busy) Notice(TranslateText(corvel::kDeviceBusyText), btnDelete, true);
}

// Only a device can be renamed here. For another node the button goes off and the name field keeps
// its text.
void TfrmDEVDiscovery::tvLayerClick() {
  QTreeWidgetItem* node = tvLayer->currentItem();
  corvel::TDeviceObject* o = DeviceManager != nullptr ? corvel::NodeOfItem(*DeviceManager, node) : nullptr;
  const bool device = o != nullptr && o->DOT == corvel::DOT_DEVICE;
  if (device) edDevName->setText(node->text(0));
  btnModifyName->SetEnabled(device);
}

// Trimming serves only to reject a blank name; the name is stored as typed. Both trees and the
// device object are changed before the save, so they show the same name.
void TfrmDEVDiscovery::btnModifyNameClick() {
  QTreeWidgetItem* node = tvLayer->currentItem();
  corvel::TDeviceObject* o = DeviceManager != nullptr ? corvel::NodeOfItem(*DeviceManager, node) : nullptr;
  if (o == nullptr || o->DOT != corvel::DOT_DEVICE || edDevName->text().trimmed().isEmpty()) return;
  auto* d = static_cast<corvel::TNetDVR*>(o);
  const QString name = edDevName->text();
  if (QTreeWidgetItem* main = MainNodeOf(d->GUID)) main->setText(0, name);
  node->setText(0, name);
  d->DVRName = name.toStdString();
  SaveDevices();
}

// Switches all the buttons and boxes whatever is selected, which is why RunSearch calls
// lvDVRInfoClick after enabling them.
void TfrmDEVDiscovery::EnableButtons(bool Flag) {
  for (corvel::TImgBtn* b : {btnSelect, btnDefault, btnSetDevice, btnSearch, btnModifyName, btnAddToLayer, btnDelete,
                             btnBatch, btnClose, btnAdd})
    b->SetEnabled(Flag);
  for (QCheckBox* c : {chkFilterIP, chkSearchAdd, chkOnvif}) c->setEnabled(Flag);
  // Lets the window show the new state before the caller goes on with a long call.
  corvel::HandleEventsOnce();
}

void TfrmDEVDiscovery::btnCloseClick() {
  close();
}

// May refuse twice: during a search, and when OnChangedClose clears accept after devices were
// added or deleted. Without that handler, or without changes, the window closes.
void TfrmDEVDiscovery::closeEvent(QCloseEvent* Event) {
  if (searching_) {
    Event->ignore();
    return;
  }
  bool accept = true;
  if (OnChangedClose && DevicesChanged) OnChangedClose(this, accept);
  if (!accept) {
    Event->ignore();
    return;
  }
  // The rows go together with the sessions, because a row's record index means nothing without the
  // session that gave it.
  FreeSessions();
  lvDVRInfo->clear();
  if (OnClosed) OnClosed(this);
  QWidget::closeEvent(Event);
}

// Each search is closed on the worker and finished before its session is destroyed. Emptied slots
// are skipped, so calling this from closeEvent and again from the destructor does no harm.
void TfrmDEVDiscovery::FreeSessions() {
  for (auto& slot : sessions_) {
    if (!slot) continue;
    TNetDVRBase* s = slot.get();
    corvel::ExecInThread([s] { s->SearchClose(); });
    slot.reset();
  }
}
