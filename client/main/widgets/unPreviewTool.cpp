/*
 * Builds three buttons over three stacked pages and links the PTZ panel to the camera of the
 * current preview cell. The panel's callbacks land in HandlePTZCommand, StorePresetName and
 * CruiseCommand, each of which asks host_ for the reader anew and gives up without one. Device
 * work is queued on calls_ with copies of what it needs, while the calls for preset names and
 * cruise tracks are made directly on the calling thread.
 */
#include "client/main/widgets/unPreviewTool.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/core/Translation.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/main/CruiseMgr.h"
#include "client/main/DeviceCalls.h"
#include "client/main/PresetNames.h"
#include "client/main/widgets/PTZFrame.h"
#include "client/playback/widgets/wsSetColor.h"
#include "client/sessions/NetDVRCore.h"
#include "client/sessions/StreamSession.h"

namespace corvel {
namespace {

constexpr int kPTZRight = 4;     // group 3: PTZ control
constexpr int kPresetRight = 5;  // group 3: storing preset names
constexpr char kNoRight[] =
    "\xE6\x9D\x83\xE9\x99\x90\xE4\xB8\x8D\xE5\xA4\x9F\xE6\x88\x96\xE8\x80\x85\xE7\xBA\xA7\xE5\x88\xAB"
    "\xE5\xA4\xAA\xE4\xBD\x8E\xEF\xBC\x81";  // 权限不够或者级别太低！

}  // namespace

TfrmPreviewTool::TfrmPreviewTool(QWidget* Parent, THost Host)
    : QFrame(Parent), host_(std::move(Host)), calls_(std::make_unique<mainwnd::TDeviceCalls>()) {
  setObjectName("frmPreviewTool");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* buttons = new QHBoxLayout;
  int tag = 0;
  for (QPushButton** b : {&btnPTZ, &btnColor, &btnPrePoint}) {
    static const char* kNames[] = {"btnPTZ", "btnColor", "btnPrePoint"};
    static const char* kTexts[] = {"PTZ", "Color", "Preset"};
    *b = new QPushButton(QString::fromStdString(TranslateText(kTexts[tag])), this);
    (*b)->setObjectName(kNames[tag]);
    (*b)->setCheckable(true);
    // tag is captured by value, so each button keeps its own number, 0 to 2, which is also the
    // index of its page in pgc1_.
    connect(*b, &QPushButton::clicked, this, [this, tag] { OnToolBarClick(tag); });
    buttons->addWidget(*b);
    ++tag;
  }
  layout->addLayout(buttons);
  pgc1_ = new QStackedWidget(this);
  pgc1_->setObjectName("pgc1");
  layout->addWidget(pgc1_, 1);
  auto* ts1 = new QWidget(pgc1_);
  auto* ts2 = new QWidget(pgc1_);
  auto* ts3 = new QWidget(pgc1_);
  for (QWidget* page : {ts1, ts2, ts3}) {
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    pgc1_->addWidget(page);
  }

  ptz_ = new TfrmPTZPanel(ts1);
  ts1->layout()->addWidget(ptz_);
  ptz_->OnPanelCommand = [this](QObject* s, int code, int value, int stop) { HandlePTZCommand(s, code, value, stop); };
  ptz_->OnPresetName = [this](QObject* s, int code, const std::string& name, int index) {
    return StorePresetName(s, code, name, index);
  };
  ptz_->OnAdvancedShow = [this](QObject*) { LoadPresetNames(); };
  ptz_->OnPresetNamed = [this](QObject*) { ShowBalloonOnControl(TranslateText("Success"), ptz_->lvPoint, 5000); };
  ptz_->OnCruiseCommand = [this](QObject* s, int track, int action) { return CruiseCommand(s, track, action); };
  ptz_->OnAdvancedShown = [this](QObject*) { OnToolBarClick(2); };
  // The preset list and cruise controls live on their own page.
  ptz_->pnAdv->setParent(ts3);
  ts3->layout()->addWidget(ptz_->pnAdv);
  // In Qt, setParent hides a widget, so the panel needs an explicit show() on its new page. ptz_
  // still reaches it through pnAdv.
  ptz_->pnAdv->show();
  ptz_->Init(true);

  color_ = new TfrmSetColor(ts2);
  ts2->layout()->addWidget(color_);
  color_->Translate();
  // The colour bars' icons, where the skin has them.
  const std::pair<QLabel*, const char*> icons[] = {
      {color_->imgB, "Brightness"}, {color_->imgC, "Contrast"}, {color_->imgS, "Saturation"}, {color_->imgH, "Hue"}};
  for (const auto& [label, name] : icons) {
    QPixmap picture;
    if (label != nullptr && picture.load(QString::fromStdString(CurrentSkinFolder() + "ico/" + name + ".png")))
      label->setPixmap(picture);
  }

  pgc1_->setCurrentIndex(0);
  btnPTZ->setChecked(true);
  LocalizeControl(this);
}

// Defined here because the header only forward-declares TDeviceCalls, and unique_ptr needs the
// complete type to delete it.
TfrmPreviewTool::~TfrmPreviewTool() = default;

void TfrmPreviewTool::Notice(const std::string& Text) {
  if (host_.Notice)
    host_.Notice(Text);
  else
    ShowNotice(Text);
}

// A click on a checkable button toggles it, so the loop sets all three by hand and a click on the
// active button cannot leave it unchecked. Tag has to be 0 to 2. The page changes before the
// callbacks run, so IsColorPage already answers for the new page.
void TfrmPreviewTool::OnToolBarClick(int Tag) {
  QPushButton* buttons[] = {btnPTZ, btnColor, btnPrePoint};
  for (int i = 0; i < 3; ++i) buttons[i]->setChecked(i == Tag);
  if (Tag == 2) {
    ptz_->lbClose->hide();
    ptz_->pnAdv->show();
    LoadPresetNames();
  }
  pgc1_->setCurrentIndex(Tag);
  if (OnPageChange) OnPageChange(this);
  if (IsColorPage() && OnColorPage) OnColorPage(this);
}

bool TfrmPreviewTool::IsColorPage() const {
  return pgc1_->currentIndex() == 1;
}

// Without a reader the names are reset with nullopt; with a reader but no file, the camera set
// earlier stays along with the list.
void TfrmPreviewTool::LoadPresetNames() {
  TNetDVRDataBase* reader = host_.CurrentReader ? host_.CurrentReader() : nullptr;
  if (reader == nullptr) {
    ptz_->SetPresetNames(std::nullopt);
    return;
  }
  const auto names = mainwnd::LoadPresetNames(reader->Host, reader->Channel, TranslateText("None"));
  if (!names) return;  // no file: the list stays as it is
  ptz_->SetPresetNames(names);
  ptz_->SetCamera(reader->Host, reader->Channel);
}

void TfrmPreviewTool::HandlePTZCommand(QObject*, int Code, int Value, int Stop) {
  TNetDVRDataBase* reader = host_.CurrentReader ? host_.CurrentReader() : nullptr;
  if (reader == nullptr) return;
  if (!host_.HasRight || !host_.HasRight(3, kPTZRight)) {
    if (Stop != 0) Notice(kNoRight);  // one notice per click: on the release
    return;
  }
  std::shared_ptr<TNetDVRBase> session = host_.FindSession ? host_.FindSession(reader->Host, reader->Port) : nullptr;
  if (!session) return;
  // The preset codes are sent as one start; the others carry the panel's stop flag.
  const bool stop = Code >= 20 && Code <= 22 ? false : Stop != 0;
  const auto channel = static_cast<uint8_t>(reader->Channel);
  // Code 21 with Stop 1 goes out through PTZControl as command 31, since codes 20 to 22 never
  // stop; Code 5 with Stop 1 goes through PTZStopControl as command 15.
  const auto command = static_cast<uint16_t>(Code + 10);
  const auto value = static_cast<uint16_t>(Value);
  // The job holds the shared_ptr, so the session stays alive until the call is done even if the
  // host drops it. The reader is only borrowed, so its channel was copied beforehand and the
  // pointer is not captured.
  calls_->Post([session, channel, command, value, stop] {
    if (stop)
      session->PTZStopControl(channel, command, value);
    else
      session->PTZControl(channel, command, value);
  });
}

// The right is tested before the camera, so the notice appears even when no camera is current.
bool TfrmPreviewTool::StorePresetName(QObject*, int Code, const std::string& Name, int Index) {
  if (!host_.HasRight || !host_.HasRight(3, kPresetRight)) {
    Notice(kNoRight);
    return false;
  }
  TNetDVRDataBase* reader = host_.CurrentReader ? host_.CurrentReader() : nullptr;
  if (reader == nullptr) return false;
  // A failed write is not reported; the name is then not shown as stored either.
  return mainwnd::StorePresetName(reader->Host, reader->Channel, Code, Index, Name);
}

// Action 2 opens the dialog and needs no session. Action 0 loads the track's text; other actions
// leave it empty, which stops the cruise. After queueing, true means only that the job was posted,
// not that the device took it.
bool TfrmPreviewTool::CruiseCommand(QObject*, int Track, int Action) {
  TNetDVRDataBase* reader = host_.CurrentReader ? host_.CurrentReader() : nullptr;
  if (reader == nullptr) return false;
  if (Action == 2) {
    if (OpenCruiseDialog) OpenCruiseDialog(reader->Host, reader->Channel);
    return true;
  }
  std::string text;
  if (Action == 0) {
    mainwnd::TCruiseMgr tracks;
    tracks.Host = reader->Host;
    tracks.Channel = reader->Channel;
    tracks.Load();
    if (const mainwnd::TCruiseNode* t = tracks.GetTrack(Track)) text = t->GetText();
  }
  std::shared_ptr<TNetDVRBase> session = host_.FindSession ? host_.FindSession(reader->Host, reader->Port) : nullptr;
  if (!session) return false;
  // An empty text (stop, or a track without points) stops a running cruise on the channel.
  const int channel = reader->Channel;
  // The channel is looked up on the worker, and a missing one is skipped.
  calls_->Post([session, channel, text] {
    if (TDVRChannel* c = session->GetChannel(channel)) c->SetCruise(text);
  });
  return true;
}

}  // namespace corvel
