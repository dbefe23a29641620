/*
 * Builds the drop-down in code and runs a chosen command over the checked devices. Showing the
 * form reloads the rows; a mouse release on a link reaches eventFilter, which passes the link's
 * Tag to ONReboot, and that copies the checked rows into targets for RunDeviceBatch. Events are
 * still handled while the batch waits, so two flags guard it: running_ turns away a second start,
 * and stop_, set on hiding, ends it between devices. The form can even be deleted meanwhile, which
 * a QPointer reports to the batch callbacks.
 */
#include "client/main/widgets/wsDeviceControl.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/Translation.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitForm.h"
#include "client/main/DeviceCommands.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/NetDVRCore.h"
#include "client/sessions/ReConnThread.h"

namespace corvel {

using mainwnd::RunDeviceCommand;
using mainwnd::TCommandResult;
using mainwnd::TDeviceAction;

namespace {

// The Tag travels as a dynamic property, which eventFilter reads back to learn what the clicked
// label stands for.
QLabel* Link(QWidget* Parent, const char* Name, const char* Caption, int X, int Y, int Tag) {
  auto* l = new QLabel(QString::fromUtf8(Caption), Parent);
  l->setObjectName(Name);
  l->setAccessibleName(Name);
  l->setGeometry(X, Y, 90, 18);
  l->setCursor(Qt::PointingHandCursor);
  l->setProperty("Tag", Tag);
  return l;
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
  // Tags repeat across the links: 0 is found on Select All, on Reboot and on Close. They stay
  // unambiguous because eventFilter first tells the labels apart by pointer.
  lbSelectAll = Link(this, "lbSelectAll", "Select All", 8, 296, 0);
  lbSelectNone = Link(this, "lbSelectNone", "Select None", 100, 296, 1);
  lbReboot = Link(this, "lbReboot", "Reboot", 8, 320, kReboot);
  lbShutdown = Link(this, "lbShutdown", "Shutdown", 80, 320, kShutdown);
  lbSetTimer = Link(this, "lbSetTimer", "Synchron time", 152, 320, kSetTime);
  JcLabel5 = Link(this, "JcLabel5", "Close", 300, 320, 0);
  lbCount = new QLabel(this);
  lbCount->setObjectName("lbCount");
  lbCount->setGeometry(220, 296, 130, 18);
  // QLabel has no clicked signal, so the mouse events of the links are caught by this form's
  // filter.
  for (QLabel* l : {lbSelectAll, lbSelectNone, lbReboot, lbShutdown, lbSetTimer, JcLabel5}) l->installEventFilter(this);
  // Runs last because it works on the list, the title and the links made above.
  FormCreate();
}

TfrmDeviceControl::~TfrmDeviceControl() {
  stop_ = true;
}

void TfrmDeviceControl::FormCreate() {
  lvDevice->clear();
  // The shutdown is handled like the others but not offered.
  lbShutdown->hide();
  // eventFilter skips disabled labels, so no click can start this action.
  lbShutdown->setEnabled(false);
  stop_ = false;
  if (UIData() != nullptr) {
    QPalette p = lbTitle->palette();
    const TColor c = UIData()->TitleFontColor;
    // The lowest byte is red: a colour of 0xFF8040 gives red 64, green 128 and blue 255.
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
    // The row holds a bare address that ONReboot dereferences, so the device has to live as long
    // as its row.
    row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(device)));
  }
}

void TfrmDeviceControl::FormShow() {
  stop_ = false;
  LoadDevices();
  lbCount->setText(
      QString::fromStdString(TranslateText("Count") + ":" + std::to_string(lvDevice->topLevelItemCount())));
  const auto right = [this](int g, int i) { return !HasRight || HasRight(g, i); };
  // A link without its right stays disabled, and eventFilter then starts nothing for it.
  lbReboot->setEnabled(right(3, 7));
  lbSetTimer->setEnabled(right(3, 8));
  // Read at show time, so a caption changed since construction is taken over.
  lbTitle->setText(windowTitle());
}

void TfrmDeviceControl::showEvent(QShowEvent* Event) {
  TDropDownForm::showEvent(Event);
  FormShow();
}

// A hide by other means than the Close link also ends the batch through here.
void TfrmDeviceControl::hideEvent(QHideEvent* Event) {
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

void TfrmDeviceControl::ONSelected(int Tag) {
  for (int i = 0; i < lvDevice->topLevelItemCount(); ++i)
    lvDevice->topLevelItem(i)->setCheckState(0, Tag == 0 ? Qt::Checked : Qt::Unchecked);
}

void TfrmDeviceControl::SetChecked(int Row, bool On) {
  if (QTreeWidgetItem* r = lvDevice->topLevelItem(Row)) r->setCheckState(0, On ? Qt::Checked : Qt::Unchecked);
}

bool TfrmDeviceControl::eventFilter(QObject* Watched, QEvent* Event) {
  auto* l = qobject_cast<QLabel*>(Watched);
  if (l != nullptr && Event->type() == QEvent::MouseButtonRelease && l->isEnabled()) {
    if (l == lbSelectAll || l == lbSelectNone)
      ONSelected(l->property("Tag").toInt());
    else if (l == JcLabel5)
      JcLabel5Click();
    else
      ONReboot(l->property("Tag").toInt());
    return true;
  }
  return TDropDownForm::eventFilter(Watched, Event);
}

void TfrmDeviceControl::ONReboot(int Tag) {
  // The waits below keep handling events, so a further click can arrive while a batch runs.
  if (running_) return;
  // The checked rows, each with its row number.
  std::vector<mainwnd::TDeviceTarget> targets;
  // Maps a target back to its row, as unchecked rows are skipped: with rows 0 and 2 checked,
  // target 1 is row 2 and shows as [3].
  std::vector<int> rows;
  for (int i = 0; i < lvDevice->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvDevice->topLevelItem(i);
    if (row->checkState(0) != Qt::Checked) continue;
    auto* device = static_cast<TNetDVR*>(row->data(0, Qt::UserRole).value<void*>());
    mainwnd::TDeviceTarget t;
    if (device != nullptr) {
      // Copied now, so the batch callbacks do not go back to the device object while events run.
      t.Host = device->Host;
      t.Port = device->Port;
      t.GUID = device->GUID;
    }
    t.Name = row->text(0).toStdString();
    targets.push_back(t);
    rows.push_back(i);
  }
  if (targets.empty()) return;
  // A Tag that is neither reboot nor shutdown ends up as the clock action, here and in the command
  // below.
  QLabel* link = Tag == kReboot ? lbReboot : Tag == kShutdown ? lbShutdown : lbSetTimer;
  link->setEnabled(false);
  running_ = true;
  stop_ = false;
  const TDeviceAction command = Tag == kReboot     ? TDeviceAction::Reboot
                                : Tag == kShutdown ? TDeviceAction::Shutdown
                                                   : TDeviceAction::SyncTime;
  const std::string action = mainwnd::ActionName(command);
  const std::string device_word = TranslateText("Device");
  ShowWaitForm(true, this, 1, 0);
  QPointer<TfrmDeviceControl> alive(this);
  const auto head = [&](int k) {
    return action + " " + device_word + "[" + std::to_string(rows[static_cast<size_t>(k)] + 1) + "] " +
           targets[static_cast<size_t>(k)].Name;
  };
  const mainwnd::TBatchResult batch = mainwnd::RunDeviceBatch(
      DVRMgr, targets, command, [&] { return !alive || stop_; },
      [&](int k, TCommandResult result) {
        if (!alive) return;  // freed while the command ran: the stop test ends the batch
        QTreeWidgetItem* row = lvDevice->topLevelItem(rows[static_cast<size_t>(k)]);
        // NoSession shows as a failure on the row and the overlay too.
        const bool ok = result == TCommandResult::Succeeded;
        const std::string outcome = TranslateText(ok ? "Success" : "Fail!");
        row->setText(1, QString::fromStdString(outcome));
        SetWaitFormText("", head(k) + outcome);
        if (result == TCommandResult::NoSession) return;  // no log row, not counted
        WriteOperationLog(OperationLog, 2, action + " " + device_word + targets[static_cast<size_t>(k)].Name + outcome,
                          UserName, 0);
        WaitWithMessages(static_cast<uint32_t>(WaitAfter));
      },
      [&](int k) {
        SetWaitFormText("", head(k) + " ...");
        WaitWithMessages(static_cast<uint32_t>(WaitBefore));
        // The wait may have handled the form's deletion, so the answer is taken after it.
        return !alive.isNull();
      },
      // The device's login and command block on the network: off this thread, which keeps
      // handling its events meanwhile.
      [&](const std::function<TCommandResult()>& run) {
        TCommandResult result = TCommandResult::NoSession;
        // The lambda writes to a local of this call, so ExecInThread must not return before run
        // has finished.
        ExecInThread([&] { result = run(); });
        return result;
      });
  if (!alive) return;
  link->setEnabled(true);
  ShowWaitForm(false, nullptr, 0, 0);
  running_ = false;
  WaitWithMessages(static_cast<uint32_t>(WaitAtEnd));
  // This wait handles events as well, so the form may be gone by now.
  if (!alive) return;
  last_result_ = mainwnd::BatchNoticeText(command, batch.Done, batch.Succeeded);
  ShowNoticeEx(last_result_, TranslateText("Prompt"), true, nullptr, 5000);
}

}  // namespace corvel
