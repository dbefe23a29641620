#pragma once
// The set-up page of the main window: a side bar of six buttons that open the administration
// pages (parameters, devices, users, record plans, alarms, e-map), each docked in the page area
// and made on first use. The hub gates the pages by the logged-in user's rights, relays the
// device page's changes to the main window, and turns the saves of the parameter and alarm pages
// into messages to the main window (WM_SETTINGS_CHANGED sent, so the main window has handled it
// when a save returns; WM_RESTART_APP posted after the operator accepts a restart).
//
// Pages come from factories (TSetupPageFactory): a page whose factory is empty or makes nothing
// shows a placeholder. The device page TfrmDeviceSetup is wired to the hub by the hub's own
// factory (its device changes set DevicesChanged and are relayed); DeviceSetupPageFactory, when
// set, replaces that factory.
// GUI thread only.

#include <QAction>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "client/admin/setup/unLocalCfg.h"
#include "compat/types.h"

class QLabel;
class QTreeWidget;
class ICoDiskManager;
class TDVRMgr;
class TStreamMgr;
namespace corvel {
class TCameraGroupMgr;
class TDeviceManager;
class TRecordCore;
class TImgBtn;
class TNetDVR;
}  // namespace corvel

class TfrmAllSetup;

// Makes a page as a child of Parent (the hub's page area); null when it cannot.
using TSetupPageFactory = std::function<QWidget*(TfrmAllSetup& Hub, QWidget* Parent)>;

// A process-wide replacement of the device page's factory; empty: the hub's own.
TSetupPageFactory& DeviceSetupPageFactory();

// The hub that exists, or null; set by the hub's creation and cleared by its destruction.
extern TfrmAllSetup* CurrentSetupHub;

class TfrmAllSetup : public QWidget {
 public:
  explicit TfrmAllSetup(QWidget* Parent = nullptr);
  ~TfrmAllSetup() override;

  // The pages, in side-bar order.
  enum TPage { Param = 0, Device, User, Record, Alarm, Map, PageCount };

  void FormCreate();
  void FormShow();
  void actParamSetupExecute() { OpenPage(Param); }
  void actDeviceManagerExecute() { OpenPage(Device); }
  void actUserManagerExecute() { OpenPage(User); }
  void actRecordManagerExecute() { OpenPage(Record); }
  void actAlarmSetupExecute() { OpenPage(Alarm); }
  void actMapExecute() { OpenPage(Map); }

  // The parameter page's save callback, after it saved: LanguageCode is the code chosen on the
  // page, SkinChanged whether its skin differs from the one at its creation. Restart is set when
  // the operator accepted a restart (the page then skips its "Save Success" window).
  void ParamSaved(const std::string& LanguageCode, bool SkinChanged, bool& Restart);
  // The alarm page's OnSaved.
  void AlarmSaved();
  // The device page's device-change event (Kind 0 added, 1 deleted, 2 changed).
  void RelayDeviceChange(QWidget* Page, corvel::TNetDVR* Device, int Kind);
  // Closes (close handlers run, hidden) every page of the close list but Page.
  void CloseOtherPages(QWidget* Page);
  void SelectBarButton(corvel::TImgBtn* Button);

  // Runs a page's action: a disabled action runs nothing. The page opened is the one shown: the
  // record, alarm and map pages close the others first, and every other page is hidden.
  void OpenPage(TPage Page);
  // The page if it was made, else null.
  QWidget* PageWidget(TPage Page) const { return pages_[Page]; }

  // The pages' factories (the device page's replaced by DeviceSetupPageFactory when that is set);
  // the hub starts with the pages' own.
  TSetupPageFactory Factories[PageCount];

  // Set by the main window after creating the hub; not owned.
  QTreeWidget* MainTree = nullptr;
  HWND MainHandle = nullptr;
  corvel::TDeviceManager* DeviceManager = nullptr;
  // For the record and alarm pages; may stay null (no disks, no recorder, no sessions).
  ICoDiskManager* DiskManager = nullptr;
  corvel::TRecordCore* Recorder = nullptr;
  TDVRMgr* Sessions = nullptr;
  TStreamMgr* Streams = nullptr;                    // the map page's pop-up video; may stay null (no video)
  TRelaySwitch Relay;                               // the parameter page's relay client
  corvel::TCameraGroupMgr* CameraGroups = nullptr;  // the device page's camera groups
  std::function<void(QWidget* Sender, corvel::TNetDVR* Device, int Kind)> OnDeviceChange;

  std::string LanguageCode;
  bool DevicesChanged = false;

  QWidget* pnMain = nullptr;
  QWidget* pnBar = nullptr;
  QWidget* pnTitle = nullptr;
  QLabel* lbTitle = nullptr;
  corvel::TImgBtn* btnBasic = nullptr;
  corvel::TImgBtn* btnParamSetup = nullptr;
  corvel::TImgBtn* btnDevice = nullptr;
  corvel::TImgBtn* btnUser = nullptr;
  corvel::TImgBtn* btnRecord = nullptr;
  corvel::TImgBtn* btnAlarm = nullptr;
  corvel::TImgBtn* btnMap = nullptr;
  QAction* actParamSetup = nullptr;
  QAction* actDeviceManager = nullptr;
  QAction* actUserManager = nullptr;
  QAction* actRecordManager = nullptr;
  QAction* actAlarmSetup = nullptr;
  QAction* actMap = nullptr;

  corvel::TImgBtn* BarButton(TPage Page) const { return buttons_[Page]; }
  QAction* PageAction(TPage Page) const { return actions_[Page]; }

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // pnMain fills the hub left of the side bar, pnBar its right 166 pixels.
  void LayOut();
  QWidget* MakePage(TPage Page);

  QWidget* pages_[PageCount] = {};
  corvel::TImgBtn* buttons_[PageCount] = {};
  QAction* actions_[PageCount] = {};
  std::vector<QWidget*> close_list_;  // not owning; the pages other than the user page
  std::vector<QWidget*> covered_;     // not owning; open pages hidden by the page opened after them
};
