/*
 * Lists the devices with tick boxes and sends one command to the ticked ones in turn, writing each
 * outcome beside its device. The captions are plain labels: eventFilter turns a mouse release on
 * them into a call, with the label's "Tag" property as the argument. Showing the form reloads the
 * rows, and hiding it sets stop_, which ends a running command loop at the next row. The command
 * itself runs on another thread while this one waits, and the form may be hidden or even destroyed
 * during those waits, so ONReboot checks after each of them that it still exists.
 */
#include "wsDeviceControl.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

#include "AllDVRMgr.h"
#include "NetDVRCore.h"
#include "ReConnThread.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/Translation.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitForm.h"
#include "client/main/DeviceCommands.h"

namespace corvel {

using mainwnd::RunDeviceCommand;
using mainwnd::TCommandResult;
using mainwnd::TDeviceAction;

namespace {

QLabel* Link(QWidget* Parent, const char* Name, const char* Caption, int X, int Y, int Tag) {
  auto* l = new QLabel(QString::fromUtf8(Caption), Parent);
  l->setObjectName(Name);
  l->setAccessibleName(Name);
  l->setGeometry(X, Y, 90, 18);
  l->setCursor(Qt::PointingHandCursor);
  l->setProperty("Tag", Tag);
  return l;
}

// Parts go in strictly by position, whichever of the two placeholders comes next, so a translation
// has to keep their order. The search goes on behind each inserted part, so a "%d" inside a part
// is not replaced. For example "Device count %d%ssuccessful operation %d" with "3", a carriage
// return and "2" becomes "Device count 3", a line break and "successful operation 2".
std::string Fill(std::string Pattern, const std::vector<std::string>& Parts) {
  // "%d", "%s" in order; a translation with fewer placeholders keeps what it has.
  size_t from = 0;
  for (const std::string& p : Parts) {
    size_t at = std::string::npos;
    for (const char* ph : {"%d", "%s"})
      if (const size_t a = Pattern.find(ph, from); a < at) at = a;
    if (at == std::string::npos) break;
    Pattern.replace(at, 2, p);
    from = at + p.size();
  }
  return Pattern;
}

}  // namespace

TfrmDeviceControl::TfrmDeviceControl(QWidget* Owner) : TDropDownForm(Owner) {
  setObjectName(QStringLiteral("frmDeviceControl"));
  resize(361, 345);
  lbTitle = new QLabel(this);
  lbTitle->setObjectName("lbTitle");
  lbTitle->setGeometry(8, 4, 300, 20);
  lvDevice = new QTreeWidget(this);
  lvDevice->setObjectName("lvDevice");
  lvDevice->setColumnCount(2);
  lvDevice->setHeaderLabels({QStringLiteral("Device Name"), QStringLiteral("Result")});
  lvDevice->setColumnWidth(0, 240);
  lvDevice->setColumnWidth(1, 90);
  lvDevice->setRootIsDecorated(false);
  lvDevice->setGeometry(4, 28, 353, 262);
  lbSelectAll = Link(this, "lbSelectAll", "Select All", 8, 296, 0);
  lbSelectNone = Link(this, "lbSelectNone", "Select None", 100, 296, 1);
  lbReboot = Link(this, "lbReboot", "Reboot", 8, 320, kReboot);
  lbShutdown = Link(this, "lbShutdown", "Shutdown", 80, 320, kShutdown);
  lbSetTimer = Link(this, "lbSetTimer", "Synchron time", 152, 320, kSetTime);
  JcLabel5 = Link(this, "JcLabel5", "Close", 300, 320, 0);
  lbCount = new QLabel(this);
  lbCount->setObjectName("lbCount");
  lbCount->setGeometry(220, 296, 130, 18);
  for (QLabel* l : {lbSelectAll, lbSelectNone, lbReboot, lbShutdown, lbSetTimer, JcLabel5}) l->installEventFilter(this);
  FormCreate();
}

TfrmDeviceControl::~TfrmDeviceControl() {
  stop_ = true;
}

void TfrmDeviceControl::FormCreate() {
  lvDevice->clear();
  // The shutdown is handled like the others but not offered.
  lbShutdown->hide();
  // eventFilter ignores disabled labels, so the link stays dead even if something shows it;
  // FormShow does not enable it either.
  lbShutdown->setEnabled(false);
  stop_ = false;
  if (UIData() != nullptr) {
    QPalette p = lbTitle->palette();
    const TColor c = UIData()->TitleFontColor;
    // The colour holds red in its lowest byte, then green, then blue: 0x0000FF becomes QColor(255,
    // 0, 0).
    p.setColor(QPalette::WindowText, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    lbTitle->setPalette(p);
  }
  LocalizeControl(this);
}

void TfrmDeviceControl::LoadDevices() {
  lvDevice->clear();
  if (DeviceManager == nullptr) return;
  std::vector<std::pair<std::string, TNetDVR*>> devices;
  DeviceManager->GetDevices(devices);
  for (const auto& [name, device] : devices) {
    auto* row = new QTreeWidgetItem(lvDevice, {QString::fromStdString(name), QString()});
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Unchecked);
    // The row only borrows the device. It is stored as void*, so ONReboot must cast it back to
    // exactly TNetDVR*.
    row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(device)));
  }
}

// Runs at each showing, so ticks and results from the last one are gone and stop_ is cleared
// again. The count is taken after the rows are loaded.
void TfrmDeviceControl::FormShow() {
  stop_ = false;
  LoadDevices();
  lbCount->setText(
      QString::fromStdString(TranslateText("Count") + ":" + std::to_string(lvDevice->topLevelItemCount())));
  // Without a HasRight callback both commands are allowed.
  const auto right = [this](int g, int i) { return !HasRight || HasRight(g, i); };
  lbReboot->setEnabled(right(3, 7));
  lbSetTimer->setEnabled(right(3, 8));
  lbTitle->setText(windowTitle());
}

void TfrmDeviceControl::showEvent(QShowEvent* Event) {
  TDropDownForm::showEvent(Event);
  FormShow();
}

void TfrmDeviceControl::hideEvent(QHideEvent* Event) {
  // Done here so that any way of hiding the form stops the loop, not only its Close link.
  FormCloseQuery();
  TDropDownForm::hideEvent(Event);
}

void TfrmDeviceControl::FormCloseQuery() {
  stop_ = true;
}

void TfrmDeviceControl::JcLabel5Click() {
  hide();
  FormCloseQuery();
}

// Tag 0 ticks all rows and any other value clears them; the constructor gives 0 to lbSelectAll and
// 1 to lbSelectNone.
void TfrmDeviceControl::ONSelected(int Tag) {
  for (int i = 0; i < lvDevice->topLevelItemCount(); ++i)
    lvDevice->topLevelItem(i)->setCheckState(0, Tag == 0 ? Qt::Checked : Qt::Unchecked);
}

void TfrmDeviceControl::SetChecked(int Row, bool On) {
  // A row out of range gives a null item and changes nothing.
  if (QTreeWidgetItem* r = lvDevice->topLevelItem(Row)) r->setCheckState(0, On ? Qt::Checked : Qt::Unchecked);
}

bool TfrmDeviceControl::eventFilter(QObject* Watched, QEvent* Event) {
  auto* l = qobject_cast<QLabel*>(Watched);
  if (l != nullptr && Event->type() == QEvent::MouseButtonRelease && l->isEnabled()) {
    // Labels are told apart by pointer because tags are not unique: JcLabel5 and lbSelectAll both
    // carry 0.
    if (l == lbSelectAll || l == lbSelectNone)
      ONSelected(l->property("Tag").toInt());
    else if (l == JcLabel5)
      JcLabel5Click();
    else
      ONReboot(l->property("Tag").toInt());
    // Nothing of the form is touched after the call, since ONReboot can return when the form is
    // already gone.
    return true;
  }
  return TDropDownForm::eventFilter(Watched, Event);
}

void TfrmDeviceControl::ONReboot(int Tag) {
  // The waits below let clicks through, so a second command could otherwise start inside the
  // first. Only the pressed link is disabled; this flag holds off the others.
  if (running_) return;
  bool any = false;
  for (int i = 0; i < lvDevice->topLevelItemCount(); ++i)
    any = any || lvDevice->topLevelItem(i)->checkState(0) == Qt::Checked;
  if (!any) return;
  QLabel* link = Tag == kReboot ? lbReboot : Tag == kShutdown ? lbShutdown : lbSetTimer;
  link->setEnabled(false);
  running_ = true;
  stop_ = false;
  const std::string action = TranslateText(Tag == kReboot ? "Reboot" : Tag == kShutdown ? "Shutdown" : "Synchron time");
  const std::string device_word = TranslateText("Device");
  int done = 0;
  int succeeded = 0;
  ShowWaitForm(true, this, 1, 0);
  // Becomes null when the form is destroyed. After each wait it must be checked before any member
  // or row is used.
  QPointer<TfrmDeviceControl> alive(this);
  // stop_ is read only between rows, so a device already begun is carried through: hiding the form
  // during the second of five still completes the second and skips the rest.
  for (int i = 0; i < lvDevice->topLevelItemCount() && !stop_; ++i) {
    QTreeWidgetItem* row = lvDevice->topLevelItem(i);
    if (row->checkState(0) != Qt::Checked) continue;
    auto* device = static_cast<TNetDVR*>(row->data(0, Qt::UserRole).value<void*>());
    const std::string name = row->text(0).toStdString();
    // The number is the row's place in the whole list, not among the ticked ones: if only the
    // third row is ticked, it reads [3].
    const std::string head = action + " " + device_word + "[" + std::to_string(i + 1) + "] " + name;
    SetWaitFormText("", head + " ...");
    WaitWithMessages(static_cast<uint32_t>(WaitBefore));
    if (!alive) return;
    const TDeviceAction command = Tag == kReboot     ? TDeviceAction::Reboot
                                  : Tag == kShutdown ? TDeviceAction::Shutdown
                                                     : TDeviceAction::SyncTime;
    // Stays NoSession when there is no DVRMgr or no device, and the row then fails without a
    // command being sent. The lambda writes to this local by reference, so the code relies on
    // ExecInThread returning only after it has run.
    TCommandResult result = TCommandResult::NoSession;
    // The device's login and command block on the network: off this thread.
    if (DVRMgr != nullptr && device != nullptr)
      ExecInThread([&] { result = RunDeviceCommand(*DVRMgr, device->Host, device->Port, command); });
    if (!alive) return;
    if (result == TCommandResult::NoSession) {
      row->setText(1, QString::fromStdString(TranslateText("Fail!")));
      SetWaitFormText("", head + TranslateText("Fail!"));
      continue;
    }
    const bool ok = result == TCommandResult::Succeeded;
    const std::string outcome = TranslateText(ok ? "Success" : "Fail!");
    if (ok) ++succeeded;
    row->setText(1, QString::fromStdString(outcome));
    SetWaitFormText("", head + outcome);
    WriteOperationLog(OperationLog, 2, action + " " + device_word + name + outcome, UserName, 0);
    WaitWithMessages(static_cast<uint32_t>(WaitAfter));
    if (!alive) return;
    ++done;
  }
  // Everything is put back before the last wait, so nothing is left to restore if the form goes
  // away during it.
  link->setEnabled(true);
  ShowWaitForm(false, nullptr, 0, 0);
  running_ = false;
  WaitWithMessages(static_cast<uint32_t>(WaitAtEnd));
  if (!alive) return;
  // done leaves out devices without a session. With three ticked, one without a session and one
  // refusing the command, the notice says 2 devices and 1 successful operation.
  last_result_ = device_word + " " + action + TranslateText("Result") + ":\r" +
                 Fill(TranslateText("Device count %d%ssuccessful operation %d"),
                      {std::to_string(done), "\r", std::to_string(succeeded)});
  ShowNoticeEx(last_result_, TranslateText("Prompt"), true, nullptr, 5000);
}

}  // namespace corvel
