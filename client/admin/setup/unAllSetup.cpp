/*
 * Builds a side bar of checkable buttons bound to actions and opens the matching administration
 * page beside it. A click triggers an action whose handler calls OpenPage, which makes the page
 * through its factory on first use, shows it, hides or closes the others and presses its button.
 * Made pages stay in pages_, while close_list_ and covered_ track which of them still count as
 * open. The factories read the hub's service pointers at the moment a page is made, so the owner
 * must set these after construction and before the first show. Saves inside the pages return
 * through callbacks that become window messages.
 */
#include "client/admin/setup/unAllSetup.h"

#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <string>
#include <vector>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/setup/unAlarmSetup.h"
#include "client/admin/setup/unLocalCfg.h"
#include "client/admin/setup/unRecordsSetup.h"
#include "client/admin/setup/unUserManager.h"
#include "client/admin/widgets/unDeviceSetup.h"
#include "client/admin/widgets/unMapEditor.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/MainMessages.h"
#include "client/core/Translation.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitGuard.h"
#include "compat/debug.h"
#include "compat/message.h"

TfrmAllSetup* CurrentSetupHub = nullptr;

// The static is built on the first call, so it can be assigned from other start-up code whatever
// the initialisation order. The reference is the shared object itself: assigning to it changes the
// next device page made, not one that already exists.
TSetupPageFactory& DeviceSetupPageFactory() {
  static TSetupPageFactory factory;
  return factory;
}

namespace {

constexpr int kRestartSeconds = 5;

// Stands in for a page that no factory made, so MakePage never returns null and OpenPage needs no
// test for it.
QWidget* Placeholder(QWidget* Parent, const char* Caption) {
  auto* page = new QWidget(Parent);
  page->setObjectName(QStringLiteral("pnPlaceholder"));
  auto* label = new QLabel(QString::fromStdString(corvel::TranslateText(Caption)), page);
  label->setObjectName(QStringLiteral("lbPlaceholder"));
  label->setAlignment(Qt::AlignCenter);
  label->setGeometry(0, 0, 600, 400);
  return page;
}

}  // namespace

TfrmAllSetup::TfrmAllSetup(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("frmAllSetup"));
  resize(853, 460);
  pnMain = new QWidget(this);
  pnMain->setObjectName(QStringLiteral("pnMain"));
  pnMain->installEventFilter(this);
  pnBar = new QWidget(this);
  pnBar->setObjectName(QStringLiteral("pnBar"));
  pnTitle = new QWidget(pnBar);
  pnTitle->setObjectName(QStringLiteral("pnTitle"));
  pnTitle->setGeometry(1, 0, 165, 38);
  lbTitle = new QLabel(QStringLiteral("Setup Item"), pnTitle);
  lbTitle->setObjectName(QStringLiteral("lbTitle"));
  lbTitle->setAlignment(Qt::AlignCenter);
  lbTitle->setGeometry(pnTitle->rect());
  btnBasic = new corvel::TImgBtn(pnBar);
  btnBasic->setObjectName(QStringLiteral("btnBasic"));
  btnBasic->hide();
  // Entry i becomes actions_[i] and buttons_[i], so the rows must stay in the order of TPage; the
  // named aliases and the rights table in FormCreate depend on the same order.
  const struct {
    const char* button;
    const char* action;
    const char* caption;
    void (TfrmAllSetup::*run)();
  } bar[PageCount] = {
      {"btnParamSetup", "actParamSetup", "Param Setup", &TfrmAllSetup::actParamSetupExecute},
      {"btnDevice", "actDeviceManager", "Device Manager", &TfrmAllSetup::actDeviceManagerExecute},
      {"btnUser", "actUserManager", "User Manager", &TfrmAllSetup::actUserManagerExecute},
      {"btnRecord", "actRecordManager", "Record Manager", &TfrmAllSetup::actRecordManagerExecute},
      {"btnAlarm", "actAlarmSetup", "Alarm Manager", &TfrmAllSetup::actAlarmSetupExecute},
      {"btnMap", "actMap", "Map Manager", &TfrmAllSetup::actMapExecute},
  };
  for (int i = 0; i < PageCount; ++i) {
    auto* action = new QAction(QString::fromLatin1(bar[i].caption), this);
    action->setObjectName(QString::fromLatin1(bar[i].action));
    connect(action, &QAction::triggered, this, bar[i].run);
    auto* button = new corvel::TImgBtn(pnBar);
    button->setObjectName(QString::fromLatin1(bar[i].button));
    button->SetStyle(corvel::TButtonStyle::bsCheck);
    button->SetCaption(QString::fromLatin1(bar[i].caption));
    // The title takes the top 38 pixels and the buttons follow at a step of 40: the first lies at
    // y = 40, the sixth at y = 240.
    button->setGeometry(7, 40 * (i + 1), 150, 26);
    button->setCursor(Qt::PointingHandCursor);
    button->SetAction(action);
    actions_[i] = action;
    buttons_[i] = button;
  }
  btnParamSetup = buttons_[Param];
  btnDevice = buttons_[Device];
  btnUser = buttons_[User];
  btnRecord = buttons_[Record];
  btnAlarm = buttons_[Alarm];
  btnMap = buttons_[Map];
  actParamSetup = actions_[Param];
  actDeviceManager = actions_[Device];
  actUserManager = actions_[User];
  actRecordManager = actions_[Record];
  actAlarmSetup = actions_[Alarm];
  actMap = actions_[Map];
  Factories[User] = [](TfrmAllSetup&, QWidget* parent) -> QWidget* {
    auto* page = new TfrmUserManager(parent);
    page->btn1->hide();
    return page;
  };
  Factories[Param] = [](TfrmAllSetup& hub, QWidget* parent) -> QWidget* {
    auto* page = new TfrmLocalCfg(parent, hub.Relay);
    page->Recorder = hub.Recorder;
    // Restarting goes by reference: ParamSaved sets it inside this callback, and the page's
    // btnSaveClick reads it straight after to decide about its success window.
    page->OnSaved = [&hub](TfrmLocalCfg* p) { hub.ParamSaved(p->LanguageCode(), p->SkinChanged(), p->Restarting); };
    return page;
  };
  Factories[Device] = [](TfrmAllSetup& hub, QWidget* parent) -> QWidget* {
    auto* page = new TfrmDeviceSetup(parent);
    page->DeviceManager = hub.DeviceManager;
    page->CameraGroups = hub.CameraGroups;
    page->MainWindow = hub.MainHandle;
    page->MainTree = hub.MainTree;
    page->DVRMgr = hub.Sessions;
    page->UserName = corvel::LoginName();
    page->OnDeviceChange = [&hub, page](QObject*, corvel::TNetDVR* device, int kind) {
      // The flag is set before the relay, so a handler of OnDeviceChange already sees it.
      hub.DevicesChanged = true;
      hub.RelayDeviceChange(page, device, kind);
    };
    return page;
  };
  Factories[Record] = [](TfrmAllSetup& hub, QWidget* parent) -> QWidget* {
    return new TfrmRecordManager(parent, hub.DeviceManager, hub.DiskManager, hub.Recorder);
  };
  Factories[Map] = [](TfrmAllSetup& hub, QWidget* parent) -> QWidget* {
    auto* page = new TfrmMapEditor(parent, hub.DeviceManager, corvel::LoginUser ? corvel::LoginUser->Role : nullptr,
                                   TPopupVideoServices{hub.Sessions, hub.Streams, {}});
    page->MainHandle = hub.MainHandle;
    return page;
  };
  Factories[Alarm] = [](TfrmAllSetup& hub, QWidget* parent) -> QWidget* {
    auto* page = new TfrmAlarmSetup(parent, hub.DeviceManager, hub.Sessions);
    page->OnSaved = [&hub](TfrmAlarmSetup*) { hub.AlarmSaved(); };
    return page;
  };
  // Comes last because it enables the actions and dresses the buttons created above.
  FormCreate();
}

TfrmAllSetup::~TfrmAllSetup() {
  // A newer hub may already have put itself here; its pointer must survive the end of an older
  // one.
  if (CurrentSetupHub == this) CurrentSetupHub = nullptr;
}

void TfrmAllSetup::FormCreate() {
  DevicesChanged = false;
  LanguageCode = corvel::CurrentLanguage;
  CurrentSetupHub = this;
  // One pair per page in TPage order, handed to LoginHasRight. Rights are read once, here, so a
  // change of login needs another FormCreate to reach the actions.
  const std::pair<int, int> rights[PageCount] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {6, 1}};
  for (int i = 0; i < PageCount; ++i) actions_[i]->setEnabled(corvel::LoginHasRight(rights[i].first, rights[i].second));
  close_list_.clear();
  corvel::LocalizeControl(this);
  QFont bold = lbTitle->font();
  bold.setBold(true);
  lbTitle->setFont(bold);
  if (const corvel::TUIData* skin = corvel::UIData(); skin != nullptr)
    lbTitle->setStyleSheet(QStringLiteral("color: %1").arg(corvel::ToQColor(skin->FontColor).name()));
  const std::string folder = corvel::CurrentSkinFolder();
  const corvel::TPicture normal = corvel::TPicture::FromFile(QString::fromStdString(folder + "NBar_1.bmp"));
  const corvel::TPicture over = corvel::TPicture::FromFile(QString::fromStdString(folder + "NBar_2.bmp"));
  const corvel::TPicture down = corvel::TPicture::FromFile(QString::fromStdString(folder + "NBar_3.bmp"));
  // A skin without one of these pictures leaves that state of the template button as it was.
  if (normal.HasGraphic()) btnBasic->SetPic(normal);
  if (over.HasGraphic()) btnBasic->SetPicOver(over);
  if (down.HasGraphic()) btnBasic->SetPicDown(down);
  for (corvel::TImgBtn* b : buttons_) {
    b->SetPicBtn(nullptr);
    b->SetPicBtn(btnBasic);
    b->SetDown(true);
    b->SetDown(false);
  }
  btnParamSetup->SetDown(true);
}

// LayOut must run before FormShow: a page made there takes its size from pnMain's rectangle.
void TfrmAllSetup::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  LayOut();
  FormShow();
}

void TfrmAllSetup::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  // The main window's page area sizes the hub after it is shown: the page area and the bar
  // follow, and with them the pages.
  LayOut();
}

void TfrmAllSetup::LayOut() {
  pnMain->setGeometry(1, 0, width() - 166 - 1, height());
  pnBar->setGeometry(width() - 166, 0, 166, height());
}

// Opens the first page the user has the right to, from Param to Alarm; with Param and Device
// disabled that is User. The map page is not tried, so it opens by its button alone. This runs at
// each show, so the hub returns to that page and not to the one last open.
void TfrmAllSetup::FormShow() {
  pnMain->setAutoFillBackground(true);
  pnMain->setPalette(palette());
  for (int i = Param; i <= Alarm; ++i) {
    if (!actions_[i]->isEnabled()) continue;
    buttons_[i]->SetDown(true);
    OpenPage(static_cast<TPage>(i));
    return;
  }
}

// Hidden pages are resized too, so one that is shown again later already fits. The event is passed
// on, not consumed.
bool TfrmAllSetup::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == pnMain && Event->type() == QEvent::Resize)
    for (QWidget* page : pages_)
      if (page != nullptr) page->setGeometry(pnMain->rect());
  return QWidget::eventFilter(Watched, Event);
}

QWidget* TfrmAllSetup::MakePage(TPage Page) {
  static const char* const kMissing[PageCount] = {"Param Setup",    "Device Manager", "User Manager",
                                                  "Record Manager", "Alarm Manager",  "EMap Editor"};
  // Both branches are existing objects, so the reference binds without copying a factory.
  const TSetupPageFactory& factory =
      Page == Device && DeviceSetupPageFactory() ? DeviceSetupPageFactory() : Factories[Page];
  QWidget* page = factory ? factory(*this, pnMain) : nullptr;
  if (page == nullptr) page = Placeholder(pnMain, kMissing[Page]);
  page->setParent(pnMain);
  page->setWindowFlags(Qt::Widget);
  page->setFont(font());
  page->setPalette(palette());
  page->setGeometry(pnMain->rect());
  if (Page == Map) page->setWindowTitle(QString::fromStdString(corvel::TranslateText("EMap Editor")));
  // The user page stays out of the list, so CloseOtherPages never runs its close handler; OpenPage
  // merely hides it.
  if (Page != User) close_list_.push_back(page);
  return page;
}

// Checks the right, makes the page if needed, closes or hides the others and marks the button. The
// right is tested after the deferral, so a postponed call checks it again when it finally runs.
void TfrmAllSetup::OpenPage(TPage Page) {
  // Another page closes others (their close handlers run): under a wait that may return into one
  // of them, the switch is done once the waits have unwound (WaitGuard.h).
  const QPointer<TfrmAllSetup> self(this);
  if (corvel::DeferUnderWait("hub page", [self, Page] {
        if (self) self->OpenPage(Page);
      }))
    return;
  if (!actions_[Page]->isEnabled()) return;
  if (pages_[Page] == nullptr) pages_[Page] = MakePage(Page);
  QWidget* page = pages_[Page];
  // These three close the others before they show themselves, so the close handlers have finished
  // by the time the new page appears.
  if (Page == Record || Page == Alarm || Page == Map) CloseOtherPages(page);
  page->show();
  page->raise();
  // One page at a time: the pages do not cover each other wholly (their controls lie on the
  // hub's ground), so a page left shown behind would show through. Hidden, not closed: the
  // parameter, device and user pages run no other page's close handlers, and a page they hid
  // is still open for the next CloseOtherPages.
  std::erase(covered_, page);
  for (QWidget* other : pages_)
    if (other != nullptr && other != page && !other->isHidden()) {
      // A page that is still open but no longer visible is remembered here. Without this entry
      // CloseOtherPages would take it for closed and skip its close handler.
      other->hide();
      covered_.push_back(other);
    }
  SelectBarButton(buttons_[Page]);
  // Where the page's language choice and its Save landed, on the debug output: a test driving the
  // hub with the window system's mouse reads it.
  QTimer::singleShot(500, page, [page] {
    std::string line = "[QVT] setup page:";
    for (const char* name : {"Language", "btnSave"})
      if (const auto* w = page->findChild<QWidget*>(name); w != nullptr && w->isVisible()) {
        const QPoint at = w->mapToGlobal(w->rect().center());
        line += std::string(" ") + name + "=" + std::to_string(at.x()) + "," + std::to_string(at.y());
      }
    compat::OutputDebugString(line + "\n");
  });
}

// An entry counts as open when it is visible or stands in covered_. Example: Param is open, Device
// hides it, then Record opens; Device is closed as visible and Param as covered. The erase runs
// first and apart from the visibility test, so a closed page leaves no stale entry behind.
void TfrmAllSetup::CloseOtherPages(QWidget* Page) {
  for (QWidget* entry : close_list_) {
    if (entry == Page) continue;
    const bool covered = std::erase(covered_, entry) != 0;
    if (entry->isVisible() || covered) entry->close();
  }
}

// Raises all the buttons before pressing one, which keeps at most one down; null leaves none down.
void TfrmAllSetup::SelectBarButton(corvel::TImgBtn* Button) {
  for (corvel::TImgBtn* b : buttons_) b->SetDown(false);
  if (Button != nullptr) Button->SetDown(true);
}

// LanguageCode moves on only when the restart is accepted. After a refusal the next save with the
// same new language still differs from it and asks again, and the main window is told of the
// changed settings as after a plain save.
void TfrmAllSetup::ParamSaved(const std::string& Code, bool SkinChanged, bool& Restart) {
  if (Code != LanguageCode || SkinChanged) {
    if (corvel::AskConfirmation(corvel::TranslateText("Restart the software immediately?"), kRestartSeconds, 2, 0) ==
        corvel::kConfirmYes) {
      LanguageCode = Code;
      Restart = true;
      // Posted, not sent, so the page's save code can return before the main window begins the
      // restart.
      compat::PostMessage(MainHandle, corvel::mainwnd::WM_RESTART_APP, 0, 0);
      return;
    }
  }
  compat::SendMessage(MainHandle, corvel::mainwnd::WM_SETTINGS_CHANGED, 100, 0);
}

// The number 101 tells the main window that alarm definitions were saved, against 100 for the
// parameter page.
void TfrmAllSetup::AlarmSaved() {
  compat::SendMessage(MainHandle, corvel::mainwnd::WM_SETTINGS_CHANGED, 101, 0);
}

void TfrmAllSetup::RelayDeviceChange(QWidget* Page, corvel::TNetDVR* Device, int Kind) {
  if (OnDeviceChange) OnDeviceChange(Page, Device, Kind);
}
