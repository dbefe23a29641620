/*
 * Runs the dialog in which one video device is entered, shown or edited: address, make, login,
 * camera and alarm counts, and camera aliases. A caller either starts from ResetFields or fills
 * the fields through ShowDevice. OK passes them through ValidateInput to OnConfirm, and the dialog
 * does not write the main fields back to the device itself. The alias popup and the copy window
 * work differently: they change device objects directly, without waiting for OK. edit_mode_ and
 * EditDevice decide whether a known device is left out of the duplicate and numbering checks,
 * while MakeChangeArmed and Shown hold back the automatic field changes during filling. Network
 * contacts run on a worker thread or under a busy mark.
 */
#include "client/admin/widgets/unWizardDVR.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <optional>

#include "client/admin/widgets/DeviceLogin.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/admin/widgets/ScoutelProps.h"
#include "client/admin/widgets/unCameraAlias.h"
#include "client/admin/widgets/unCopyTask.h"
#include "client/base/PureAPI.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/DeviceFile.h"
#include "client/core/DeviceTree.h"
#include "client/core/Translation.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitForm.h"
#include "client/sessions/DEVConst.h"
#include "compat/library.h"
#include "compat/qt/WidgetHandle.h"
#include "plugins/common/MakeCode.h"

using corvel::TranslateText;

// Read at each press of Get, so a changed name takes effect at the next press.
std::string TfrmDVRDevice::ScoutelLibraryName = "Scoutel.dll";

namespace {

// Item data of a copy window row: the device's host and port. CopyToDevices looks the device up
// again by these two, so no row holds a pointer that could outlive its device.
constexpr int kHostRole = Qt::UserRole;
constexpr int kPortRole = Qt::UserRole + 1;

// The makes the dialog offers, in list order.
constexpr int kMakes[] = {VENDOR_HIK, VENDOR_DH, VENDOR_XM, VENDOR_ONVIF};

std::string Text(const QLineEdit* e) {
  return e->text().toStdString();
}

// The first "%s" of a translated text replaced by the argument.
std::string WithArgument(std::string text, const std::string& arg) {
  // A translation without the placeholder comes back unchanged; the argument is then dropped.
  if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, arg);
  return text;
}

// The range also binds values set by code: QSpinBox clamps setValue, so a device value outside lo
// to hi is shown as the nearest limit.
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi, int x, int y) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(QString::fromLatin1(name));
  s->setRange(lo, hi);
  s->setGeometry(x, y, 150, 22);
  return s;
}

// The index counts from 0 and the number from 1, padded to at least two digits: index 0 gives 01,
// index 9 gives 10 and index 99 gives 100.
QString DefaultAlias(int index) {
  return QString::fromStdString(TranslateText("Camera")) + QStringLiteral("%1").arg(index + 1, 2, 10, QChar('0'));
}

}  // namespace

// Builds the fields first, fills the combo boxes next and connects the signals last, so that
// adding the first item, which selects it, does not run cmbVendorChange on a half-built dialog.
TfrmDVRDevice::TfrmDVRDevice(QWidget* Owner) : TFramedDialog(Owner, 540, 350) {
  setObjectName(QStringLiteral("frmDVRDevice"));
  MoveByFrame(true);
  // Two columns: labels start at lx and rx, their fields at ex and rex, each field w wide.
  const int lx = 16, ex = 110, rx = 280, rex = 370, w = 150;
  lbParent = DialogLabel(this, "lbParent", "Inherit from", lx, 40);
  edParent = DialogEdit(this, "edParent", ex, 38, w);
  edParent->setReadOnly(true);
  lbSysNo = DialogLabel(this, "lbSysNo", "Number", rx, 40);
  edSysNo = DialogEdit(this, "edSysNo", rex, 38, w);
  edSysNo->setEnabled(false);
  lbName = DialogLabel(this, "lbName", "Name", lx, 70);
  edName = DialogEdit(this, "edName", ex, 68, w);
  edName->setMaxLength(32);
  lbVendor = DialogLabel(this, "lbVendor", "Vendor", rx, 70);
  cmbVendor = new QComboBox(this);
  cmbVendor->setObjectName(QStringLiteral("cmbVendor"));
  cmbVendor->setGeometry(rex, 68, w, 22);
  lbIP = DialogLabel(this, "lbIP", "Address", lx, 100);
  edIP = DialogEdit(this, "edIP", ex, 98, w);
  lbPort = DialogLabel(this, "lbPort", "Port", rx, 100);
  edPort = DialogEdit(this, "edPort", rex, 98, w);
  edPort->setMaxLength(5);
  // Limits typing to digits. With five places 70000 can still be typed, so the range has to be
  // checked where the port is used.
  edPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edPort));
  lbUser = DialogLabel(this, "lbUser", "User", lx, 130);
  edLogoUser = DialogEdit(this, "edLogoUser", ex, 128, w);
  edLogoUser->setMaxLength(12);
  lbPSW = DialogLabel(this, "lbPSW", "Password", rx, 130);
  edLogoPSW = DialogEdit(this, "edLogoPSW", rex, 128, w);
  edLogoPSW->setMaxLength(20);
  edLogoPSW->setEchoMode(QLineEdit::Password);
  lbCameraBase = DialogLabel(this, "lbCameraBase", "Start number", lx, 160);
  seCameraBase = Spin(this, "seCameraBase", 1, 30000, ex, 158);
  lbCamera = DialogLabel(this, "lbCamera", "Camera count", rx, 160);
  // The upper limit must not exceed the size of Aliases, which is filled with kMaxCameras entries
  // below: btnSetAliasClick indexes that list by this count without a further check.
  seCamera = Spin(this, "seCamera", 0, kMaxCameras, rex, 158);
  lbAlarmIn = DialogLabel(this, "lbAlarmIn", "Alarm input", lx, 190);
  seAlarmIn = Spin(this, "seAlarmIn", 0, 64, ex, 188);
  lbAlarmOut = DialogLabel(this, "lbAlarmOut", "Alarm output", rx, 190);
  seAlarmOut = Spin(this, "seAlarmOut", 0, 64, rex, 188);
  lbWebPort = DialogLabel(this, "lbWebPort", "Web port", lx, 220);
  seWebPort = Spin(this, "seWebPort", 80, 30000, ex, 218);
  lbIPType = DialogLabel(this, "lbIPType", "IP type", rx, 220);
  cmbIPType = new QComboBox(this);
  cmbIPType->setObjectName(QStringLiteral("cmbIPType"));
  cmbIPType->setGeometry(rex, 218, w, 22);
  // Hidden from the user, yet it still carries a value: ShowDevice puts the device's LEVEL here
  // and ResetFields puts 10.
  seLevel = Spin(this, "seLevel", 1, 255, ex, 248);
  seLevel->hide();
  chkUseAlias = new QCheckBox(this);
  chkUseAlias->setObjectName(QStringLiteral("chkUseAlias"));
  chkUseAlias->setGeometry(lx, 252, 18, 18);
  lbl1 = DialogLabel(this, "lbl1", "Use Alias", lx + 22, 252);
  // The check box has no text of its own; the filter lets a click on this label toggle it.
  lbl1->installEventFilter(this);
  btnSetAlias = DialogButton(this, "btnSetAlias", "Alias", ex, 248);
  btnGet = DialogButton(this, "btnGet", "Get", rex, 248);
  btnSearch = DialogButton(this, "btnSearch", "Search", rex + 80, 248);
  btnSearch->hide();
  pnButtons = new QWidget(this);
  pnButtons->setObjectName(QStringLiteral("pnButtons"));
  pnButtons->setGeometry(0, 300, 540, 40);
  btnCopy = DialogButton(pnButtons, "btnCopy", "Copy", 16, 6);
  btnOK = DialogButton(pnButtons, "btnOK", "OK", 370, 6);
  btnCancel = DialogButton(pnButtons, "btnCancel", "Cancel", 450, 6);

  // The make's code is stored as item data, and VendorCode and SelectVendor work by that code. The
  // list can therefore be reordered without changing what is read from it.
  for (int code : kMakes)
    cmbVendor->addItem(QString::fromStdString(TranslateText(VendorNames[static_cast<size_t>(code)])), code);
  cmbIPType->addItem(QStringLiteral("IP"), 0);
  cmbIPType->addItem(QStringLiteral("P2P_1"), 1);
  cmbIPType->addItem(QStringLiteral("P2P_2"), 2);

  btnOK->OnClick = [this](corvel::TImgBtn*) { btnOKClick(); };
  btnCancel->OnClick = [this](corvel::TImgBtn*) { reject(); };
  btnGet->OnClick = [this](corvel::TImgBtn*) { btnGetClick(); };
  btnSetAlias->OnClick = [this](corvel::TImgBtn*) { btnSetAliasClick(); };
  btnCopy->OnClick = [this](corvel::TImgBtn*) { btnCopyClick(); };
  connect(cmbVendor, &QComboBox::currentIndexChanged, this, [this] { cmbVendorChange(); });
  // The IP type shares the make's handler, so changing it also unticks the alias box and puts the
  // make's default port back.
  connect(cmbIPType, &QComboBox::currentIndexChanged, this, [this] { cmbVendorChange(); });
  connect(seCamera, &QSpinBox::valueChanged, this, [this] { seCameraChange(); });

  SetEditMode(false);
  // Default names for every camera the count field allows, not only the first 32.
  for (int i = 0; i < kMaxCameras; ++i) Aliases.push_back(DefaultAlias(i).toStdString());
  ResetFields();
  CopyTargets = new TfrmCopyTask(this);
  CopyTargets->OnOK = [this] { CopyToDevices(); };
  // Just kConfirmYes counts as consent; any other result is taken as a refusal.
  Confirm = [](const std::string& text) { return corvel::AskConfirmation(text, 0, 2) == corvel::kConfirmYes; };
  SaveDevices = [this] { return DeviceManager != nullptr && DeviceManager->DeviceFile().Save(); };
  corvel::LocalizeControl(this);
  cmbVendor->setCurrentIndex(0);
}

TfrmDVRDevice::~TfrmDVRDevice() = default;

// Gives the fields the values of a new device, with a fresh GUID at each call. The selected make
// and the Aliases list are not reset here.
void TfrmDVRDevice::ResetFields() {
  edParent->clear();
  edSysNo->setText(QString::fromStdString(corvel::NewGuidText()));
  edName->clear();
  edIP->clear();
  edLogoUser->setText(QStringLiteral("admin"));
  edLogoPSW->clear();
  seCameraBase->setValue(1);
  seCamera->setValue(1);
  edPort->setText(QStringLiteral("8000"));
  seLevel->setValue(10);
  seAlarmIn->setValue(0);
  seAlarmOut->setValue(0);
  seWebPort->setValue(80);
  cmbIPType->setCurrentIndex(0);
}

// The mode decides whether EditDevice is passed to the duplicate check and to the camera
// numbering. The button row is visible in both modes.
void TfrmDVRDevice::SetEditMode(bool Edit) {
  edit_mode_ = Edit;
  pnButtons->setVisible(true);
}

// Walks the direct children, which the input fields are. Line edits and spin boxes have a
// read-only state that keeps their text selectable; check boxes and combo boxes have none and are
// disabled instead.
void TfrmDVRDevice::SetReadOnly(bool Flag) {
  read_only_ = Flag;
  for (QObject* child : children()) {
    // Without this exception, a call with Flag false would make the parent's name editable.
    if (child == edParent || child == edSysNo) continue;  // never editable
    if (auto* e = qobject_cast<QLineEdit*>(child))
      e->setReadOnly(Flag);
    else if (auto* s = qobject_cast<QSpinBox*>(child))
      s->setReadOnly(Flag);
    else if (auto* c = qobject_cast<QCheckBox*>(child))
      c->setEnabled(!Flag);
    else if (auto* b = qobject_cast<QComboBox*>(child))
      b->setEnabled(!Flag);
  }
}

// Rebuilds the copy window's rows from the device manager. The window shows what was there at this
// call, so it has to be called again when the devices have changed.
void TfrmDVRDevice::FillCopyTargets() {
  CopyTargets->lvTask->clear();
  if (DeviceManager == nullptr) return;
  std::vector<std::pair<std::string, corvel::TNetDVR*>> devices;
  DeviceManager->GetDevices(devices);
  for (const auto& [name, d] : devices) {
    auto* row = new QTreeWidgetItem(CopyTargets->lvTask, {QString::fromStdString(d->DVRName + " (" + d->Host + ":" +
                                                                                 std::to_string(d->Port) + ")")});
    row->setData(0, kHostRole, QString::fromStdString(d->Host));
    row->setData(0, kPortRole, static_cast<int>(d->Port));
  }
}

// Gives -1 when no make is selected, as after ShowDevice met a make that is not in the list;
// ValidateInput refuses that value.
int TfrmDVRDevice::VendorCode() const {
  return cmbVendor->currentIndex() < 0 ? -1 : cmbVendor->currentData().toInt();
}

int TfrmDVRDevice::IPTypeCode() const {
  return cmbIPType->currentIndex() < 0 ? 0 : cmbIPType->currentData().toInt();
}

// An unlisted code returns false and leaves the selection as it was, so the caller decides what to
// show.
bool TfrmDVRDevice::SelectVendor(int Code) {
  const int row = cmbVendor->findData(Code);
  if (row < 0) return false;
  cmbVendor->setCurrentIndex(row);
  return true;
}

// An unknown code falls back to the first row, plain IP.
void TfrmDVRDevice::SelectIPType(int Code) {
  const int row = cmbIPType->findData(Code);
  cmbIPType->setCurrentIndex(row < 0 ? 0 : row);
}

// Expects MakeChangeArmed to be off. The last step may change the IP type, and an armed
// cmbVendorChange would then replace the port and untick the alias box that were just filled in.
void TfrmDVRDevice::ShowDevice(const corvel::TNetDVR& d, const std::string& Parent) {
  edParent->setText(QString::fromStdString(Parent));
  edSysNo->setText(QString::fromStdString(d.GUID));
  // A make that is not offered leaves the box empty rather than showing a wrong one; OK is then
  // refused until a make is chosen.
  if (!SelectVendor(d.Vendor)) cmbVendor->setCurrentIndex(-1);
  edName->setText(QString::fromStdString(d.DVRName));
  edIP->setText(QString::fromStdString(d.Host));
  edPort->setText(QString::number(d.Port));
  edLogoUser->setText(QString::fromStdString(d.User));
  edLogoPSW->setText(QString::fromStdString(d.Pwd));
  seCameraBase->setValue(d.CameraBase);
  // Once the dialog has been shown, a changed count runs seCameraChange, which recomputes the
  // start number set on the line before. Filling before the first show keeps the device's own
  // number.
  seCamera->setValue(d.ChannelCount);
  seLevel->setValue(d.LEVEL);
  seAlarmIn->setValue(d.AlarmIn);
  seAlarmOut->setValue(d.AlarmOut);
  chkUseAlias->setChecked(d.UseAlias);
  seWebPort->setValue(d.WebPort);
  SelectIPType(d.IPType);
}

// Falls back only when the text is no number, such as an empty field. The range is not checked:
// 70000 is returned as it is.
int TfrmDVRDevice::PortNumber(int Fallback) const {
  bool ok = false;
  const int port = edPort->text().toInt(&ok);
  return ok ? port : Fallback;
}

// Without a control the text appears in a message window for 3 seconds and Balloon has no effect;
// with one, a balloon at or on the control stays for 5 seconds. LastNotice keeps the text in each
// case.
void TfrmDVRDevice::Notice(const std::string& Text, QWidget* At, bool Balloon) {
  LastNotice = Text;
  if (At == nullptr)
    corvel::ShowMessageWindow(compat::WidgetHandle(this), Text, 3000, nullptr);
  else if (Balloon)
    corvel::ShowBalloonAtControl(Text, At, 5000);
  else
    corvel::ShowBalloonOnControl(Text, At, 5000);
}

// The checks run in order and stop at the first failure, so one notice is shown per press. The
// duplicate check comes last, when address and port are known to be usable.
bool TfrmDVRDevice::ValidateInput() {
  bool number = false;
  // Both 0 and 70000 fit the five-digit field and are refused here; an empty field fails because
  // it is no number.
  const int port = edPort->text().toInt(&number);
  if (!number || port < 1 || port > 65535) {
    Notice(TranslateText("Port error, range:") + "1-65535", edPort, true);
    edPort->setFocus();
    return false;
  }
  if (VendorCode() < 0) {
    Notice(TranslateText("Please input the data integrity!"), cmbVendor, true);
    if (cmbVendor->isEnabled()) cmbVendor->setFocus();
    return false;
  }
  // A count of 0 is allowed, but only after the user agrees. The "%s" in the question becomes a
  // line break.
  if (seCamera->value() == 0 &&
      !Confirm(WithArgument(TranslateText("Warning: the quantity of the camera for 0 causes the video source does "
                                          "not work! %s do you want to continue this operation?"),
                            "\n\r"))) {
    seCamera->setFocus();
    return false;
  }
  if (edIP->text().isEmpty() || edPort->text().isEmpty() || edLogoUser->text().isEmpty()) {
    Notice(TranslateText("Address, port number, user name, password cannot be empty!"), nullptr, false);
    return false;
  }
  // Only the name is a new condition here; an empty address or user has already returned above.
  if (edName->text().isEmpty() || edIP->text().isEmpty() || edLogoUser->text().isEmpty()) {
    Notice(TranslateText("Please input the data integrity!"), nullptr, false);
    return false;
  }
  // For the P2P types the port field plays no part in the duplicate check and 0 is passed instead.
  // In edit mode the edited device goes along as well, as its own address and port would otherwise
  // count as a repeat.
  const int check_port = IPTypeCode() != 0 ? 0 : PortNumber(8000);
  if (DeviceManager != nullptr &&
      DeviceManager->HostExists(Text(edIP), check_port, edit_mode_ ? EditDevice : nullptr)) {
    Notice(TranslateText("Cannot add the same repeated IP and port number of the video source!"), edIP, false);
    return false;
  }
  return true;
}

void TfrmDVRDevice::btnOKClick() {
  // The read-only view has nothing to check or to save: OK only closes it.
  if (read_only_) {
    accept();
    return;
  }
  if (!ValidateInput()) return;
  // The receiver takes the values from the dialog. Nothing comes back from it here, so a modal
  // dialog closes whatever the receiver did with them.
  if (OnConfirm) OnConfirm(this);
  // A dialog shown without waiting stays open for the next device.
  if (isModal()) accept();
}

// Replaces the port with the make's default, even one the user typed: 37777 for DH, 34567 for XM,
// 8000 for the others and for no selection. Code that fills the fields turns MakeChangeArmed off
// to keep its own port.
void TfrmDVRDevice::cmbVendorChange() {
  if (!MakeChangeArmed) return;
  chkUseAlias->setChecked(false);
  const int make = VendorCode();
  edPort->setText(make == VENDOR_DH   ? QStringLiteral("37777")
                  : make == VENDOR_XM ? QStringLiteral("34567")
                                      : QStringLiteral("8000"));
}

// Proposes a start number that suits the new camera count. Nothing happens before the first show,
// so filling the fields beforehand does not renumber the cameras.
void TfrmDVRDevice::seCameraChange() {
  if (!Shown || DeviceManager == nullptr) return;
  seCameraBase->setValue(DeviceManager->NextCameraBase(seCamera->value(), edit_mode_ ? EditDevice : nullptr));
}

// A device contact of the dialog waits with events handled, and a dialog shown without waiting
// leaves its page live meanwhile: the device edited (or the target layer) is marked busy in the
// device manager for the wait, so that the page is not left (which frees the dialog) and the
// device not deleted under it.
namespace {
// The caller must keep the result in a local variable, since the mark lasts as long as that
// object. It is built inside the returned optional, so it is neither copied nor moved on the way.
// Without a device manager there is nothing to mark and the result is empty.
std::optional<corvel::TBusyMark> MarkWait(const TfrmDVRDevice& Dialog) {
  if (Dialog.DeviceManager == nullptr) return std::nullopt;
  return std::optional<corvel::TBusyMark>(
      std::in_place, *Dialog.DeviceManager,
      Dialog.EditDevice != nullptr ? Dialog.EditDevice->GUID : Dialog.TargetLayerGUID);
}
}  // namespace

// Asks the device for its camera and alarm counts and puts them in the fields. The checks before
// the wait form return early; after it is shown the code runs straight through, so the form is
// hidden and the button enabled again whatever the result.
void TfrmDVRDevice::btnGetClick() {
  if (edIP->text().isEmpty() || edPort->text().isEmpty() || edLogoUser->text().isEmpty()) {
    Notice(TranslateText("Address, port number, user name, password cannot be empty!"), btnGet, false);
    return;
  }
  if (IPTypeCode() != 0) return;
  // Loaded for this one call: its imports are bound as the call uses them (a DH or XM device's
  // Get never calls the Hik SDK's entries).
  std::unique_ptr<compat::Library> lib =
      compat::Library::Load(ScoutelLibraryName, nullptr, compat::Library::Binding::kAtFirstCall);
  // A library that does not load and one without the entry end in the same notice.
  const auto get = lib ? lib->Entry<TScoutelGetProp>("ScoutelGetProp") : nullptr;
  if (get == nullptr) {
    Notice(TranslateText("The lack of access to the component properties!"), btnGet, false);
    return;
  }
  TDeviceProps props{};
  props.SdkKeep = kScoutelKeepSdk;
  corvel::ShowWaitForm(true, this, 1, 0);
  corvel::SetWaitFormText("", TranslateText("Retrieving attributes") + "...");
  // Events are handled during the wait, so a second press would otherwise start another contact
  // inside this one.
  btnGet->SetEnabled(false);
  // The fields are copied before the thread starts: widgets may be used on the GUI thread only,
  // and the user could change the text during the wait.
  const std::string address = Text(edIP);
  const std::string user = Text(edLogoUser);
  const std::string password = Text(edLogoPSW);
  const auto make = static_cast<uint8_t>(VendorCode());
  // Keeps the low 16 bits, as the range is not checked on this path: 70000 would become 4464.
  const auto port = static_cast<uint32_t>(PortNumber(8000) & 0xFFFF);
  bool resolved = true;
  // Neither success nor a known reason, so it ends as a failure without an explanation.
  int result = -1;
  const std::optional<corvel::TBusyMark> busy = MarkWait(*this);
  // The body writes resolved, result and props by reference and they are read right after the
  // call, so ExecInThread must not return before the body has ended.
  corvel::ExecInThread([&] {
    // A name that does not resolve is reported; nobody is asked in its place.
    std::string host = address;
    if (corvel::IsHostName(address)) {
      const auto ip = corvel::ResolveHostIP(address);
      resolved = ip.has_value();
      if (ip) host = *ip;
    }
    if (resolved) result = get(make, host.c_str(), user.c_str(), password.c_str(), port, &props);
  });
  corvel::ShowWaitForm(false, nullptr, 0, 0);
  if (!resolved) {
    Notice(TranslateText("The host name does not resolve:") + " " + address, nullptr, false);
  } else if (result == 0) {
    // The counts come from the device and are cut to what the fields allow.
    seCamera->setValue(std::min<int>(props.ChannelCount, kMaxCameras));
    seAlarmIn->setValue(std::min<int>(props.AlarmInCount, seAlarmIn->maximum()));
    seAlarmOut->setValue(std::min<int>(props.AlarmOutCount, seAlarmOut->maximum()));
    // Called directly because setValue emits no signal for an unchanged value: with 1 in the field
    // and 1 reported, the new device's start number would not be recomputed.
    if (!edit_mode_ || EditDevice == nullptr) seCameraChange();
    Notice(TranslateText("Success"), nullptr, false);
  } else {
    // Results 1 and 2 have a text of their own; for any other failure the notice ends after
    // "because of".
    const std::string why = result == 1   ? TranslateText("Interface not supported.")
                            : result == 2 ? TranslateText("Not online, make sure the network is normal.")
                                          : std::string();
    Notice(TranslateText("Access failure, because of") + " " + why, nullptr, false);
  }
  btnGet->SetEnabled(true);
}

// Replaces the popup's rows with the caption, the camera number counted from 1 and an empty third
// column. Does nothing before the popup has been made.
void TfrmDVRDevice::FillAliasRows(const std::vector<std::string>& Captions) {
  if (AliasPopup == nullptr) return;
  AliasPopup->lvCamera->clear();
  for (size_t i = 0; i < Captions.size(); ++i)
    new QTreeWidgetItem(AliasPopup->lvCamera, {QString::fromStdString(Captions[i]), QString::number(i + 1), QString()});
}

// Opens the alias list with one row per camera in the count field. The names come from the edited
// device if there is one, else from Aliases; they are written back by StoreAliases when the popup
// is confirmed.
void TfrmDVRDevice::btnSetAliasClick() {
  AliasPopup = new TfrmCameraAlias(this);
  AliasPopup->setFont(font());
  AliasPopup->lbDVS->setText(QString::fromStdString(TranslateText("Video device") + ": ") + edName->text());
  std::vector<std::string> captions;
  for (int i = 0; i < seCamera->value(); ++i)
    captions.push_back(EditDevice != nullptr ? corvel::GetCameraAlias(EditDevice, i) : Aliases[static_cast<size_t>(i)]);
  FillAliasRows(captions);
  AliasPopup->OnOK = [this] { StoreAliases(); };
  AliasPopup->OnSync = [this] { SyncCameraNames(); };
  const QPoint at = seCamera->mapToGlobal(QPoint(0, 0));
  // Sets the popup's lower edge at the top of the count field: with the field at 500 and a popup
  // 300 high, it starts at 200.
  AliasPopup->move(at.x(), at.y() - AliasPopup->height());
  AliasPopup->show();
}

// Writes the popup's names straight into the edited device, or into Aliases for a new one, without
// waiting for the dialog's own OK. Rows beyond the device's ChannelCount are ignored.
void TfrmDVRDevice::StoreAliases() {
  if (AliasPopup == nullptr) return;
  AliasesEdited = true;
  const int rows = AliasPopup->lvCamera->topLevelItemCount();
  for (int i = 0; i < rows; ++i) {
    const std::string name = AliasPopup->lvCamera->topLevelItem(i)->text(0).toStdString();
    if (EditDevice == nullptr) {
      Aliases[static_cast<size_t>(i)] = name;
    } else if (i < EditDevice->ChannelCount) {
      auto& list = EditDevice->CameraAliases;
      // The rows are taken in order, so an append lands at its own index: with 2 stored aliases
      // and 4 rows, rows 0 and 1 overwrite and rows 2 and 3 are added.
      if (static_cast<size_t>(i) < list.size())
        list[static_cast<size_t>(i)] = name;
      else
        list.push_back(name);
    }
  }
}

// Refills the popup with the camera names the device reports. It connects with the address and
// login stored in EditDevice, not with what is typed in the fields.
void TfrmDVRDevice::SyncCameraNames() {
  std::vector<std::string> captions;
  if (EditDevice != nullptr) {
    corvel::TNetDVR* d = EditDevice;
    if (d->Vendor == makecode::kIpnc) return;  // a make without any session
    const std::optional<corvel::TBusyMark> busy = MarkWait(*this);
    // Every make except XM is read as a Hik device here.
    const corvel::TDeviceNames got =
        corvel::ReadDeviceNames(d->Vendor == VENDOR_XM ? VENDOR_XM : VENDOR_HIK, DVRMgr, d->Host, d->Port, d->User,
                                d->Pwd, d->IPType, d->ChannelCount);
    // A successful read replaces the aliases as well as the names, so aliases entered earlier are
    // lost. After a failed read the device keeps its data and the rows show the names already
    // stored.
    if (got.Active) {
      d->ChannelCount = got.Count;
      seCamera->setValue(got.Count);
      d->CameraNames = got.Names;
      d->CameraAliases = got.Names;
    }
    for (int i = 0; i < seCamera->value(); ++i) captions.push_back(corvel::GetCameraName(d, i));
  } else {
    // There is no device to ask yet, so the rows get plain numbered names. They reach Aliases only
    // when the popup is confirmed.
    for (int i = 0; i < seCamera->value(); ++i) captions.push_back(TranslateText("Camera") + std::to_string(i + 1));
  }
  FillAliasRows(captions);
}

void TfrmDVRDevice::btnCopyClick() {
  const QPoint at = btnCopy->mapToGlobal(QPoint(0, 0));
  // The window goes above the button unless its top would leave the screen: with the button at 200
  // and a window 250 high, the result is -52 and it opens below instead.
  const int above = at.y() - CopyTargets->height() - 2;
  CopyTargets->move(at.x(), above < 0 ? at.y() + btnCopy->height() + 2 : above);
  // Clears the ticks of the last use, so that a second copy does not reach devices chosen earlier.
  CopyTargets->UncheckAll();
  CopyTargets->show();
}

// Copies login, port, alias use, alarm counts, web port and IP type to each ticked device. Host,
// name, make and camera count stay the device's own. The device file is saved once, after the
// loop, and not at all when nothing changed.
void TfrmDVRDevice::CopyToDevices() {
  if (DeviceManager == nullptr) return;
  // The port is checked before any device changes: a bad field must not re-port them all.
  bool number = false;
  const int port = edPort->text().toInt(&number);
  if (!number || port < 1 || port > 65535) {
    Notice(TranslateText("Port error, range:") + "1-65535", edPort, true);
    return;
  }
  int changed = 0;
  for (int i = 0; i < CopyTargets->lvTask->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = CopyTargets->lvTask->topLevelItem(i);
    if (row->checkState(0) != Qt::Checked) continue;
    corvel::TNetDVR* d =
        DeviceManager->FindDevice(row->data(0, kHostRole).toString().toStdString(), row->data(0, kPortRole).toInt());
    // A device that is gone is skipped, and so is the edited one, whose values go through the
    // dialog's OK.
    if (d == nullptr || d == EditDevice) continue;
    d->User = Text(edLogoUser);
    d->Pwd = Text(edLogoPSW);
    d->Port = static_cast<uint16_t>(port);
    d->UseAlias = chkUseAlias->isChecked();
    // The spin box limits, 64 for the alarms and 30000 for the web port, fit the narrower types,
    // so these casts lose nothing.
    d->AlarmIn = static_cast<uint8_t>(seAlarmIn->value());
    d->AlarmOut = static_cast<uint8_t>(seAlarmOut->value());
    d->WebPort = static_cast<uint16_t>(seWebPort->value());
    d->IPType = static_cast<uint8_t>(IPTypeCode());
    ++changed;
  }
  if (changed == 0)
    Notice(TranslateText("Copy Failure!"), btnCopy, false);
  else if (!SaveDevices())
    Notice(TranslateText("Save Failure!"), btnCopy, false);
  else
    Notice(TranslateText("Copy Success!"), btnCopy, false);
}

void TfrmDVRDevice::showEvent(QShowEvent* Event) {
  // Set before the base class handles the event and not cleared here, so a dialog that is hidden
  // and shown again keeps the automatic start number on.
  Shown = true;
  TFramedDialog::showEvent(Event);
}

bool TfrmDVRDevice::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == lbl1 && Event->type() == QEvent::MouseButtonPress) {
    // In the read-only view the box is disabled and the press has no effect, but it is still
    // consumed and does not reach the label.
    if (chkUseAlias->isEnabled()) chkUseAlias->toggle();
    return true;
  }
  return TFramedDialog::eventFilter(Watched, Event);
}
