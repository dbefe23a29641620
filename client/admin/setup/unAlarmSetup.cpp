/*
 * Edits what happens on an alarm, separately for each camera and each of four alarm types.
 * Clicking a camera finds or creates its task, and clicking a type loads that type's definition
 * into the controls. Edits live only in the controls until StoreControls writes them back, which
 * happens before another camera or type is loaded and before a save. The flags busy_ and loaded_
 * and the pair current_ and type_ decide whether and where that write goes, so their order of
 * change matters. Copying changes the tasks in memory, and only btnSaveClick writes them to the
 * file.
 */
#include "client/admin/setup/unAlarmSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QSpinBox>
#include <QTreeWidget>
#include <cstdio>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/setup/unAllSetup.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/admin/widgets/unCopyTask.h"
#include "client/base/PureAPI.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/Translation.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "compat/ascii.h"
#include "compat/debug.h"
#include "compat/paths.h"

namespace {

// Sounds are numbered from 1 to 15 in the list entries, the file names and the stored PlayWav,
// where 0 means no sound. The combo box index is therefore one less than the sound's number.
constexpr int kSoundCount = 15;
constexpr int kPromptSeconds = 3;

// The sound list's entry of sound n (from 1): the translated "Audio%.2d", filled as text.
std::string SoundEntry(int n) {
  std::string entry = corvel::TranslateText("Audio%.2d");
  char number[16];
  std::snprintf(number, sizeof number, "%02d", n);
  if (const size_t at = entry.find("%.2d"); at != std::string::npos) entry.replace(at, 4, number);
  return entry;
}

QCheckBox* Box(QWidget* Parent, const char* Name, const char* Caption) {
  auto* b = new QCheckBox(QString::fromUtf8(Caption), Parent);
  b->setObjectName(QString::fromLatin1(Name));
  b->resize(150, 20);
  return b;
}

// The sound file of entry n: "<n>.Wav" in alarmwave beside the program, found without regard to
// the case of its name (the files are made as "<n>.wav").
std::filesystem::path SoundFile(int Number) {
  const std::filesystem::path folder = compat::ProgramDir() / "alarmwave";
  const std::string wanted = std::to_string(Number) + ".wav";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (compat::AsciiLower(entry.path().filename().string()) == wanted) return entry.path();
  }
  return folder / (std::to_string(Number) + ".Wav");
}

// A translated format with one %s and one %d, filled as text (the format is outside input).
std::string Fill(const std::string& Format, const std::string& Host, int Channel) {
  std::string text = Format;
  if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, Host);
  if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(Channel));
  return text;
}

}  // namespace

TfrmAlarmSetup::TfrmAlarmSetup(QWidget* Parent, corvel::TDeviceManager* Devices, TDVRMgr* Sessions,
                               std::filesystem::path File)
    : QWidget(Parent), devices_(Devices) {
  setObjectName(QStringLiteral("frmAlarmSetup"));
  resize(687, 460);
  // Without a device manager from the caller, the one of the current setup hub is used. Both may
  // be missing, so the other methods test devices_ for null.
  if (devices_ == nullptr && CurrentSetupHub != nullptr) devices_ = CurrentSetupHub->DeviceManager;
  tasks_ = std::make_unique<TAlarmTaskMgr>(Sessions, std::move(File));
  tvAlarm = new QTreeWidget(this);
  tvAlarm->setObjectName(QStringLiteral("tvAlarm"));
  tvAlarm->setHeaderHidden(true);
  // Both lists are wired to itemClicked, which comes from the user's mouse only. The
  // setCurrentItem calls in the handlers below therefore do not set off the handlers again.
  connect(tvAlarm, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* n) { tvAlarmChange(n); });
  lvAlarmInType = new QTreeWidget(this);
  lvAlarmInType->setObjectName(QStringLiteral("lvAlarmInType"));
  lvAlarmInType->setRootIsDecorated(false);
  lvAlarmInType->setHeaderLabels({QStringLiteral("Alarm Type"), QStringLiteral("Memo")});
  lvAlarmInType->setColumnWidth(0, 130);
  lvAlarmInType->setColumnWidth(1, 420);
  connect(lvAlarmInType, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* row) { OnSelAlarmInType(lvAlarmInType->indexOfTopLevelItem(row)); });
  chkAlarmWord = Box(this, "chkAlarmWord", "Show Alarm Word");
  chkVideo = Box(this, "chkVideo", "Show Video");
  seCapImgCount = new QSpinBox(this);
  seCapImgCount->setObjectName(QStringLiteral("seCapImgCount"));
  seCapImgCount->setRange(0, 3);
  seCapImgCount->setPrefix(QString::fromStdString(corvel::TranslateText("Capture Image")) + " ");
  chkMap = Box(this, "chkMap", "Show EMap");
  chkSound = Box(this, "chkSound", "Play Aduio");
  cbbSelSound = new QComboBox(this);
  cbbSelSound->setObjectName(QStringLiteral("cbbSelSound"));
  btnPlayWave = DialogButton(this, "btnPlayWave", "Test", 0, 0);
  btnPlayWave->OnClick = [this](corvel::TImgBtn*) { btnPlayWaveClick(); };
  chkRecord = Box(this, "chkRecord", "Make Record");
  cbbRecord = new QComboBox(this);
  cbbRecord->setObjectName(QStringLiteral("cbbRecord"));
  chkToMail = Box(this, "chkToMail", "Send mail");
  chkToFTP = Box(this, "chkToFTP", "Upload to FTP");
  chkToFTP->hide();
  chkPrePoint = Box(this, "chkPrePoint", "Show Preset Position");
  chkPrePoint->hide();
  connect(chkSound, &QCheckBox::clicked, this, [this] { chkSoundClick(); });
  connect(chkRecord, &QCheckBox::clicked, this, [this] { chkRecordClick(); });
  btnCopy = DialogButton(this, "btnCopy", "Copy", 0, 0);
  btnSave = DialogButton(this, "btnSave", "Save", 0, 0);
  btnCopy->OnClick = [this](corvel::TImgBtn*) { btnCopyClick(); };
  btnSave->OnClick = [this](corvel::TImgBtn*) { btnSaveClick(); };
  CopyForm = new TfrmCopyTask(this);
  CopyForm->OnOK = [this] { CopyOK(); };
  // Needs the controls, the task manager and the copy form, so it has to stay after all of them
  // are created.
  FormCreate();
}

TfrmAlarmSetup::~TfrmAlarmSetup() = default;

void TfrmAlarmSetup::FormCreate() {
  FillTree();
  tasks_->LoadFromFile();
  lvAlarmInType->clear();
  // The row order is the type number: OnSelAlarmInType receives the clicked row's index and uses
  // it as the type, so these rows must not be sorted or filtered.
  for (int t = 0; t < 4; ++t)
    new QTreeWidgetItem(lvAlarmInType, QStringList{QString::fromStdString(corvel::TranslateText(AlarmInTypeNames[t])),
                                                   QString::fromStdString(corvel::TranslateText(AlarmInTypeDescs[t]))});
  cbbSelSound->clear();
  for (int i = 1; i <= kSoundCount; ++i) cbbSelSound->addItem(QString::fromStdString(SoundEntry(i)));
  cbbSelSound->setCurrentIndex(0);
  if (devices_ != nullptr) FillCameraCopyList(*devices_, CopyForm, copy_items_);
  ClearControls();
  corvel::LocalizeControl(this);
  if (tvAlarm->topLevelItemCount() > 0) tvAlarm->scrollToItem(tvAlarm->topLevelItem(0));
}

// Clearing the tree destroys its items, so current_node_ is dropped with them. The channel total
// is remembered for FormShow to compare.
void TfrmAlarmSetup::FillTree() {
  tvAlarm->clear();
  current_node_ = nullptr;
  if (devices_ == nullptr) return;
  corvel::FillTreeWithCameras(*devices_, tvAlarm, true);
  channel_total_ = devices_->GetTotalChannelCount();
}

void TfrmAlarmSetup::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  FormShow();
}

void TfrmAlarmSetup::FormShow() {
  // The tree is rebuilt only when the channel total has changed, so an ordinary hide and show
  // keeps the selection and the expanded nodes.
  if (devices_ != nullptr && devices_->GetTotalChannelCount() != channel_total_) FillTree();
}

void TfrmAlarmSetup::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  tvAlarm->setGeometry(4, 4, 180, height() - 8);
  const int x = 192;
  lvAlarmInType->setGeometry(x, 4, width() - x - 4, 110);
  int y = 124;
  // Rows start at 124 and step by 28, so chkSound lands at 208 and chkToMail at 264, and y leaves
  // the loop at 292 for the buttons below. The controls placed beside a row read its y(), so the
  // loop has to run first.
  for (QWidget* w : std::initializer_list<QWidget*>{chkAlarmWord, chkVideo, chkMap, chkSound, chkRecord, chkToMail}) {
    w->move(x, y);
    y += 28;
  }
  seCapImgCount->setGeometry(x + 160, chkVideo->y(), 140, 22);
  cbbSelSound->setGeometry(x + 160, chkSound->y(), 140, 22);
  btnPlayWave->move(x + 310, chkSound->y() - 2);
  cbbRecord->setGeometry(x + 160, chkRecord->y(), 140, 22);
  btnCopy->move(x, y + 10);
  btnSave->move(x + 80, y + 10);
}

void TfrmAlarmSetup::ClearControls() {
  for (QCheckBox* b : {chkAlarmWord, chkVideo, chkMap, chkSound, chkRecord, chkToMail, chkToFTP, chkPrePoint})
    b->setChecked(false);
  seCapImgCount->setValue(0);
  cbbSelSound->setEnabled(false);
  cbbRecord->setEnabled(false);
}

// External and motion alarms allow the video, image and record actions, and the map is offered for
// everything but aiException. The FTP box also depends on the record box, so callers set the ticks
// before calling this.
void TfrmAlarmSetup::EnableForType(int Type) {
  const bool input = Type == aiExternal || Type == aiMotion;
  chkVideo->setEnabled(input);
  seCapImgCount->setEnabled(input);
  chkMap->setEnabled(Type != aiException);
  chkRecord->setEnabled(input);
  chkPrePoint->setEnabled(input);
  chkToFTP->setEnabled(input && chkRecord->isChecked());
}

void TfrmAlarmSetup::tvAlarmChange(QTreeWidgetItem* Node) {
  QTreeWidgetItem* camera = devices_ != nullptr ? ResolveCameraNode(*devices_, Node) : nullptr;
  // The old camera's edits are stored first, while current_, type_ and the record list still
  // belong to it; clearing cbbRecord further down would lose the chosen camera.
  if (current_ != nullptr) StoreControls();
  current_ = nullptr;
  // While busy_ is set, StoreControls does nothing, so half-filled controls cannot reach a task. A
  // click that resolves to no camera leaves current_ null, and then saving and copying do nothing.
  busy_ = true;
  if (camera != nullptr) {
    tvAlarm->setCurrentItem(camera);
    current_node_ = camera;
    const corvel::TNetDVR* device = CameraDevice(*devices_, camera);
    // The channel is the camera's position under its device node, counted from 0, so the tree has
    // to list a device's cameras in channel order.
    const int channel = camera->parent()->indexOfChild(camera);
    current_ = tasks_->FindTask(device->Host, device->Port, static_cast<uint8_t>(channel));
    // A camera seen for the first time gets its task at once, so the controls have somewhere to
    // store their edits.
    if (current_ == nullptr) {
      current_ = tasks_->AddTask();
      current_->Host = device->Host;
      current_->Port = device->Port;
      current_->AlarmChannel = static_cast<uint8_t>(channel);
    }
    cbbRecord->clear();
    for (int i = 0; i < device->ChannelCount; ++i)
      cbbRecord->addItem(QString::fromStdString(corvel::GetCameraName(device, i)));
    cbbRecord->setCurrentIndex(0);
    lvAlarmInType->setCurrentItem(lvAlarmInType->topLevelItem(0));
    loaded_ = false;  // the new camera's controls are not filled yet
    busy_ = false;
    // Calls StoreControls first, like any type change. With loaded_ false that call returns early;
    // otherwise the previous camera's ticks would be written into the new task.
    OnSelAlarmInType(0);
  }
  busy_ = false;
}

void TfrmAlarmSetup::OnSelAlarmInType(int Type) {
  // The controls still show type_ here. Going from row 0 to row 2 stores them as type 0, loads
  // type 2 and only then sets type_ to 2. A row index of -1 stores the edits and changes nothing
  // else.
  StoreControls();
  if (Type < 0 || Type > 3) return;
  if (current_ != nullptr) {
    const TAlarmDef* def = current_->FindDefByType(static_cast<uint8_t>(Type));
    if (def != nullptr) {
      const TAlarmOut& out = def->Out;
      chkAlarmWord->setChecked(out.ShowWord != 0);
      chkVideo->setChecked(out.ShowVideo != 0);
      chkMap->setChecked(out.EMap != 0);
      chkSound->setChecked(out.PlayWav != 0);
      chkRecord->setChecked(out.RecordCam != 0);
      chkToMail->setChecked(out.SendMail != 0);
      chkToFTP->setChecked(out.UpToFTP != 0);
      chkPrePoint->setChecked(out.PrePoint != 0);
      // A sound or camera beyond its list (the device has fewer channels now than when the task
      // was saved) selects nothing; the list names it, and a save keeps it (StoreControls).
      cbbSelSound->setCurrentIndex(out.PlayWav - 1);
      // Stored numbers count from 1, so 0 gives index -1, which selects nothing.
      cbbRecord->setCurrentIndex(out.RecordCam - 1);
      cbbSelSound->setPlaceholderText(
          out.PlayWav > cbbSelSound->count() ? QString::fromStdString(SoundEntry(out.PlayWav)) : QString());
      // With four channels and a stored camera 6, index 5 does not exist: the box shows the
      // default name for channel 5 as a placeholder, and StoreControls keeps the 6.
      cbbRecord->setPlaceholderText(out.RecordCam > cbbRecord->count()
                                        ? QString::fromStdString(corvel::DefaultCameraName(out.RecordCam - 1))
                                        : QString());
      cbbSelSound->setEnabled(out.PlayWav != 0);
      cbbRecord->setEnabled(out.RecordCam != 0);
      seCapImgCount->setValue(out.CapImgCount);
    } else {
      ClearControls();
    }
    // Has to follow the ticks above, because the FTP box is enabled according to the record box.
    EnableForType(Type);
  }
  lvAlarmInType->setCurrentItem(lvAlarmInType->topLevelItem(Type));
  // From here on the controls match current_ and the type set below, so StoreControls may write
  // them back.
  loaded_ = true;
  type_ = Type;
}

// Writes the controls into the definition for type_, creating it if the task has none for that
// type. It does nothing while a camera is being switched, before the controls are first filled, or
// without a current task.
void TfrmAlarmSetup::StoreControls() {
  if (busy_ || !loaded_ || current_ == nullptr) return;
  TAlarmDef* def = current_->FindDefByType(static_cast<uint8_t>(type_));
  if (def == nullptr) def = current_->NewDef();
  def->In.Type = static_cast<uint8_t>(type_);
  TAlarmOut& out = def->Out;
  out.ShowWord = chkAlarmWord->isChecked() ? 1 : 0;
  out.ShowVideo = chkVideo->isChecked() ? 1 : 0;
  out.CapImgCount = static_cast<uint8_t>(seCapImgCount->value());
  out.EMap = chkMap->isChecked() ? 1 : 0;
  // Ticked with nothing selected: the stored link beyond the list, kept until another is chosen.
  const auto chosen = [](const QComboBox* list, int stored) {
    return list->currentIndex() >= 0 ? list->currentIndex() + 1 : stored;
  };
  out.PlayWav = chkSound->isChecked() ? static_cast<uint8_t>(chosen(cbbSelSound, out.PlayWav)) : 0;
  out.RecordCam = chkRecord->isChecked() ? chosen(cbbRecord, out.RecordCam) : 0;
  out.SendMail = chkToMail->isChecked() ? 1 : 0;
  // The FTP and preset boxes are hidden but still loaded and stored, so values already in a task
  // survive an edit made here.
  out.UpToFTP = chkToFTP->isChecked() ? 1 : 0;
  out.PrePoint = chkPrePoint->isChecked() ? 1 : 0;
  // Just looking through the types does not mark a task as filled; at least one action has to be
  // set.
  if (out.HasAction()) current_->Empty = false;
}

void TfrmAlarmSetup::chkSoundClick() {
  cbbSelSound->setEnabled(chkSound->isChecked());
  // These handlers hang on clicked, which setChecked does not emit. Loading a task with an
  // out-of-list sound therefore keeps the empty selection, and only the user's own tick picks the
  // first entry.
  if (chkSound->isChecked() && cbbSelSound->currentIndex() < 0) cbbSelSound->setCurrentIndex(0);
}

void TfrmAlarmSetup::chkRecordClick() {
  cbbRecord->setEnabled(chkRecord->isChecked());
  chkToFTP->setEnabled(chkRecord->isChecked());
  if (chkRecord->isChecked() && cbbRecord->currentIndex() < 0) cbbRecord->setCurrentIndex(0);
}

bool TfrmAlarmSetup::btnPlayWaveClick() {
  if (cbbSelSound->currentIndex() < 0) {
    corvel::AdminNotice("Please Select a Audio File!", cbbSelSound);
    return false;
  }
  const std::filesystem::path file = SoundFile(cbbSelSound->currentIndex() + 1);
  if (!std::filesystem::exists(file)) {
    corvel::AdminNotice("The Aduio File not Exist!", cbbSelSound);
    return false;
  }
  return corvel::PlayWave(file.string(), false, false);
}

void TfrmAlarmSetup::btnCopyClick() {
  OpenCopyForm(CopyForm, btnCopy, this);
}

// Copies the current task to each ticked camera, creating tasks where needed. The loop stops at
// the first failed copy, and copies made before it stay in memory.
void TfrmAlarmSetup::CopyOK() {
  if (current_ == nullptr) return;
  int done = 0;
  bool ok = true;
  for (int i = 0; i < CopyForm->lvTask->topLevelItemCount() && ok; ++i) {
    if (CopyForm->lvTask->topLevelItem(i)->checkState(0) != Qt::Checked) continue;
    const TCopyItem& item = CopyItemOfRow(CopyForm, copy_items_, i);
    TAlarmTask* target =
        tasks_->FindTask(item.Host, static_cast<uint16_t>(item.Port), static_cast<uint8_t>(item.Channel));
    if (target == nullptr) {
      target = tasks_->AddTask();
      target->Host = item.Host;
      target->Port = static_cast<uint16_t>(item.Port);
      target->AlarmChannel = static_cast<uint8_t>(item.Channel);
    }
    // The source camera may be ticked too; it is skipped and not counted. Ticking it alone leaves
    // done at 0 and reports a failure, while ticking it with two others gives done = 2.
    if (target == current_) continue;
    ok = TAlarmTaskMgr::CopyTask(current_, target);
    ++done;
  }
  corvel::AdminNotice(ok && done > 0 ? "Copy Success!" : "Copy Failure!", CopyForm);
}

bool TfrmAlarmSetup::btnSaveClick() {
  if (current_ == nullptr) return false;
  // Edits to the type on screen are still only in the controls, so they must be stored before the
  // file is written.
  StoreControls();
  std::string error;
  const bool saved = tasks_->SaveToFile(&error);
  const std::string format = saved ? "Set: %s,Channel: %d Alarm Success." : "Set: %s,Channel: %d Alarm Failure.";
  // The format is translated with its placeholders still in it and filled afterwards, since a text
  // already holding a host name would not match a translation entry. The channel is logged as
  // stored, counted from 0.
  std::string text = Fill(corvel::TranslateText(format), current_->Host, current_->AlarmChannel);
  if (!saved) {
    compat::TraceError("[Admin] AlarmDef.xml not saved: " + error);
    text += " " + error;
  }
  if (corvel::OperationLog != nullptr) corvel::WriteOperationLog(corvel::OperationLog, 4, text, corvel::LoginName(), 0);
  // The operation log records both outcomes, but OnSaved is called only after a successful save,
  // so its listener is not told of a file that was not written.
  if (saved && OnSaved) OnSaved(this);
  corvel::AdminPrompt(saved ? "Save Success" : "Save Failure!", kPromptSeconds);
  return saved;
}
