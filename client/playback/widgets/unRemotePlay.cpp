/*
 * Searches a device's recordings, plays them one after another and saves pictures or the stream.
 * Search fills records_ and the list in the same order, so a row's index is also its record's
 * index. PlaySelected opens the player, then starts the source, whose blocks OnData hands to the
 * player and to an open download file. When blocks stop coming, CheckPass posts a message that
 * makes WindowProc select and play the next row. StopPlay ends the source before it closes the
 * player and the file, and it precedes each new playback or search.
 */
#include "client/playback/widgets/unRemotePlay.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "client/core/FileIndex.h"
#include "client/core/SettingsFile.h"
#include "client/core/SnapshotName.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/PureAPIWidgets.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitForm.h"
#include "client/core/widgets/WaitGuard.h"
#include "client/playback/widgets/PlaybackUi.h"
#include "client/sessions/HXRPCore.h"
#include "compat/qt/WidgetHandle.h"
#include "compat/systemtime.h"
#include "plugins/common/MakeCode.h"
#include "sdk/HCNetSDK/HCNetSDK.h"

namespace corvel {

namespace {

namespace fs = std::filesystem;
using namespace playbackui;

constexpr int kCheckMs = 1000;
constexpr int kPlayerBuffer = 65536;
// The HX library's port of this window: outside the preview cells' 0 .. 80 (whose HX cameras
// play on their cell's number) and below the popup videos' ports (from 128).
constexpr int kRemotePlayPort = 120;
// One flag for the whole process, not for one window: PlaySelected sets it from the result of the
// start and StopPlay clears it.
std::atomic<bool> g_playback_in_progress{false};

// The stream header the player takes before the device's blocks: "HXVS", 640, 352, 1.
std::array<uint8_t, 16> Header() {
  std::array<uint8_t, 16> h{};
  const uint32_t words[4] = {0x53565848u /* "HXVS" */, 640, 352, 1};
  // Copies the four words in the machine's byte order; on a little-endian machine 0x53565848 lands
  // as the bytes 48 58 56 53, which read "HXVS".
  std::memcpy(h.data(), words, sizeof(words));
  return h;
}

compat::TDateTime FromSystemTime(const SYSTEMTIME& t) {
  compat::DateTimeParts p{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, 0};
  compat::TDateTime v = 0;
  compat::TryEncodeDateTime(p, &v);
  return v;
}

SYSTEMTIME ToSystemTime(const QDate& d, const QTime& t) {
  return compat::SystemTimeOf(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

std::string Hms(const SYSTEMTIME& t) {
  return Format("%.2d:%.2d:%.2d", t.wHour, t.wMinute, t.wSecond);
}

// A name in the folder that no file has yet: the stem, or the stem with " (n)".
fs::path FreeName(const fs::path& folder, const std::string& stem, const std::string& ext) {
  std::error_code ec;
  fs::path p = folder / (stem + ext);
  // Tries the plain name, then " (1)" up to " (999)". If even the last is taken it is returned all
  // the same, and the exclusive open in OpenDownloadFile then fails instead of overwriting it. A
  // failing exists check counts as a free name.
  for (int n = 1; fs::exists(p, ec) && n < 1000; ++n) p = folder / (stem + " (" + std::to_string(n) + ")" + ext);
  return p;
}

}  // namespace

// -------------------------------------------------------------------------------------------
// THikFileSource

int THikFileSource::Search(int Channel, int RecType, int, const SYSTEMTIME& From, const SYSTEMTIME& To,
                           std::vector<TPluginFindRecord>* Records) {
  // The window counts channels from 0, this search from 1, so channel 0 is asked for as 1. Any
  // RecType other than 1 searches without the alarm filter, and the protocol is not used.
  return remoteplay::FindFilesOnLogin(login_, Channel + 1, RecType == 1, From, To, Records);
}

// The object holds a single playback_, so it serves one file at a time; the handle returned is
// what Pause and Stop later compare against.
int THikFileSource::Play(const TPluginFindRecord& Record, std::function<void(const uint8_t*, size_t)> OnData) {
  return playback_.Open(login_, Record, std::move(OnData));
}

// A handle that is not the current playback's gives false and leaves the running playback alone.
bool THikFileSource::Pause(int Handle, bool On) {
  return Handle == playback_.Handle() && playback_.Pause(On);
}

// A handle from an earlier playback is ignored, so a late Stop cannot end a newer one.
void THikFileSource::Stop(int Handle) {
  if (Handle == playback_.Handle()) playback_.Stop();
}

// -------------------------------------------------------------------------------------------
// TfrmRemotePlay

bool TfrmRemotePlay::PlaybackInProgress() {
  return g_playback_in_progress.load();
}

TfrmRemotePlay::TfrmRemotePlay(TRemoteFileSource* Source, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), source_(Source) {
  // Both questions are replaceable members, so an owner can put its own in their place;
  // DownloadClick also copes with empty ones.
  Confirm = [](const std::string& text) { return AskConfirmation(text, 5, 2) == kConfirmYes; };
  ChooseFolder = [this](const std::string& title) { return AskExportFolder(this, title, kExportRecords); };
  resize(900, 560);
  setWindowTitle(QT("Player"));
  pnTitle = new QFrame(this);
  pnTitle->setGeometry(0, 0, width(), 28);
  imgBack = new QLabel(pnTitle);
  imgBack->setGeometry(pnTitle->rect());
  imgBack->setScaledContents(true);
  if (QImage bar = SkinImage("MsgBar.png"); !bar.isNull()) imgBack->setPixmap(QPixmap::fromImage(bar));
  lbTitle = new QLabel(pnTitle);
  lbTitle->setGeometry(8, 0, 500, 28);
  imgBtnClose = new TImgBtn(pnTitle);
  imgBtnClose->setGeometry(width() - 30, 2, 24, 24);
  SkinCloseButton(imgBtnClose);
  imgBtnClose->OnClick = [this](TImgBtn*) { close(); };

  Display = new TDisplayPanel(this, this);
  Display->SetColor(clBlack);
  Display->setGeometry(8, 36, 620, 400);
  tbProcess = new TPlayProgress(this);
  tbProcess->setGeometry(8, 440, 620, 16);
  tbProcess->SetValues(0, 100, false, 0, 0);
  auto button = [this](const char* caption, int x) {
    auto* b = new TImgBtn(this);
    b->SetCaption(QT(caption));
    b->setGeometry(x, 464, 70, 28);
    SkinButton(b);
    return b;
  };
  imgbtnPlay = button("Play", 8);
  imgbtnPause = button("Pause", 82);
  imgbtnStop = button("Stop", 156);
  imgbtnCapture = button("Capture", 230);
  imgbtnDownload = button("Download", 304);
  imgbtnDownload->SetStyle(TButtonStyle::bsCheck);
  lbState = new QLabel(this);
  lbState->setGeometry(380, 464, 240, 28);
  imgbtnPlay->OnClick = [this](TImgBtn*) { PlaySelected(); };
  imgbtnPause->OnClick = [this](TImgBtn*) { PauseResume(); };
  imgbtnStop->OnClick = [this](TImgBtn*) { StopPlay(); };
  imgbtnCapture->OnClick = [this](TImgBtn*) { Capture(); };
  imgbtnDownload->OnClick = [this](TImgBtn*) { DownloadClick(); };

  auto label = [this](const char* text, int y) {
    auto* l = new QLabel(QT(text), this);
    l->setGeometry(640, y, 90, 24);
  };
  label("Record type", 36);
  cbbRType = new QComboBox(this);
  // The index goes to the source as RecType, so the order must stay 0 all, 1 alarm.
  cbbRType->addItems({QT("All"), QT("Alarm")});
  cbbRType->setGeometry(730, 36, 160, 24);
  label("Time", 64);
  dtpTime = new QDateEdit(QDate::currentDate(), this);
  dtpTime->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  dtpTime->setGeometry(730, 64, 160, 24);
  label("Channel", 92);
  cbbChannel = new QComboBox(this);
  cbbChannel->setGeometry(730, 92, 160, 24);
  label("Protocol:", 120);
  cmbVendor = new QComboBox(this);
  // The item data is the protocol code Search passes on, while the setting RPlayVendor stores the
  // index; a new entry belongs at the end to keep saved choices valid.
  cmbVendor->addItem(QT("Default"), 0);
  cmbVendor->addItem(QStringLiteral("tan series"), 28);
  cmbVendor->setGeometry(730, 120, 160, 24);
  cbbTime = new QComboBox(this);
  cbbTime->addItems({QT("One hour"), QT("Half of the day"), QT("One day"), QT("One week"), QT("All")});
  // Index 2 is "One day", the same default showEvent uses. The hidden choice is only stored and
  // restored: Search takes its range from dtpTime alone.
  cbbTime->setCurrentIndex(2);
  cbbTime->hide();
  imgbtnSearch = new TImgBtn(this);
  imgbtnSearch->SetCaption(QT("Search"));
  imgbtnSearch->setGeometry(730, 150, 100, 28);
  SkinButton(imgbtnSearch);
  imgbtnSearch->OnClick = [this](TImgBtn*) { Search(); };
  lbCount = new QLabel(this);
  lbCount->setGeometry(640, 182, 250, 24);
  lvFile = new QTreeWidget(this);
  lvFile->setGeometry(640, 208, 250, 340);
  lvFile->setColumnCount(2);
  lvFile->setHeaderLabels({QT("Number"), QT("Time")});
  lvFile->setColumnWidth(0, 70);
  lvFile->setColumnWidth(1, 150);
  lvFile->setRootIsDecorated(false);
  // EnableControls leaves the list itself enabled, so a double click has to check the Play
  // button's state to be ignored during a search or a start.
  connect(lvFile, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (imgbtnPlay->Enabled()) PlaySelected();
  });
  // A click on the picture brings the list back to the file last started. The range check is
  // needed because current_ is 0 even while the list is empty.
  Display->OnClick = [this](QObject*) {
    if (current_ >= 0 && current_ < lvFile->topLevelItemCount()) {
      lvFile->setCurrentItem(lvFile->topLevelItem(current_));
      lvFile->scrollToItem(lvFile->topLevelItem(current_));
    }
  };

  tmrCheck = new QTimer(this);
  tmrCheck->setInterval(kCheckMs);
  connect(tmrCheck, &QTimer::timeout, this, [this] { CheckPass(); });

  player_ = std::make_unique<THXRPC>();
  player_->AssignPort(kRemotePlayPort);
  player_->Window = Display->GetVideoHandle();
  // Creates the window handle now, so that CheckPass has a target for its message.
  Handle();
  LocalizeControl(this);
}

// Stops first, while the child controls and the source still exist: after StopPlay no block can
// reach the player that is then destroyed.
TfrmRemotePlay::~TfrmRemotePlay() {
  StopPlay();
  player_.reset();
}

// Created on the first call and kept; messages sent to it arrive in WindowProc.
HWND TfrmRemotePlay::Handle() {
  if (!hwnd_) {
    hwnd_ =
        compat::WidgetHandle(this, [this](HWND, UINT msg, WPARAM wp, LPARAM lp) { return WindowProc(msg, wp, lp); });
  }
  return hwnd_;
}

// Handles the message CheckPass posts. With three rows and current_ at 1, row 2 is selected and
// played; with current_ at 2 there is no next row, so nothing is started and current_ returns to
// 0.
LRESULT TfrmRemotePlay::WindowProc(UINT msg, WPARAM, LPARAM) {
  if (msg != WM_REMOTE_PLAY_NEXT) return 0;
  const int next = current_ + 1;
  if (next < lvFile->topLevelItemCount()) {
    lvFile->setCurrentItem(lvFile->topLevelItem(next));
    lvFile->scrollToItem(lvFile->topLevelItem(next));
    PlaySelected();
  } else {
    current_ = 0;
  }
  return 0;
}

// Settings are read again at each show, and an index outside its combo leaves the present
// selection. The title is copied here because it may be set after construction.
void TfrmRemotePlay::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  const int vendor = ReadSettingInt("RPlayVendor", 0);
  const int rtype = ReadSettingInt("RPlayType", 0);
  const int time = ReadSettingInt("RPlayTime", 2);
  if (vendor >= 0 && vendor < cmbVendor->count()) cmbVendor->setCurrentIndex(vendor);
  if (rtype >= 0 && rtype < cbbRType->count()) cbbRType->setCurrentIndex(rtype);
  if (time >= 0 && time < cbbTime->count()) cbbTime->setCurrentIndex(time);
  lbTitle->setText(windowTitle());
}

void TfrmRemotePlay::closeEvent(QCloseEvent* event) {
  check_mark_.store(0);
  tmrCheck->stop();
  QDialog::closeEvent(event);
}

// Search and PlaySelected switch these off while they work. This matters most in Search, which
// keeps handling events: a second click would otherwise start another search or a playback inside
// the first.
void TfrmRemotePlay::EnableControls(bool On) {
  for (TImgBtn* b : {imgbtnPlay, imgbtnPause, imgbtnStop, imgbtnCapture, imgbtnDownload, imgbtnSearch})
    b->SetEnabled(On);
  for (QWidget* w : {static_cast<QWidget*>(cbbRType), static_cast<QWidget*>(dtpTime), static_cast<QWidget*>(cbbChannel),
                     static_cast<QWidget*>(cmbVendor)})
    w->setEnabled(On);
}

// Rows must be added in the order of records_, since PlaySelected and DownloadClick use the row's
// index to find the record. The check box is read only by DownloadClick.
void TfrmRemotePlay::AddRow(const TPluginFindRecord& r, int Number) {
  auto* item = new QTreeWidgetItem;
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(0, Qt::Unchecked);
  // Make 12 shows the size and the time span, so 1572864 bytes appear as "1.50MB"; other makes
  // show a running number and the full start time.
  if (source_->Make() == 12) {
    item->setText(0, QString::asprintf("%.2fMB", r.Size / 1048576.0));
    item->setText(1, Q(Hms(r.Start) + "-" + Hms(r.End)));
  } else {
    item->setText(0, QString::number(Number));
    item->setText(1, Q(Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", r.Start.wYear, r.Start.wMonth, r.Start.wDay,
                              r.Start.wHour, r.Start.wMinute, r.Start.wSecond)));
  }
  lvFile->addTopLevelItem(item);
}

void TfrmRemotePlay::Search() {
  if (!source_ || !source_->LoggedIn()) {
    ShowMessageWindow(Display->GetVideoHandle(), T("Connect network failed!"), 3000, nullptr);
    return;
  }
  // Playback ends before the list and records_ are emptied, because current_ refers to an entry in
  // them.
  StopPlay();
  const SYSTEMTIME from = ToSystemTime(dtpTime->date(), QTime(0, 0, 0));
  const SYSTEMTIME to = ToSystemTime(dtpTime->date(), QTime(23, 59, 59));
  records_.clear();
  lvFile->clear();
  lbCount->clear();
  EnableControls(false);
  ShowWaitForm(true, this, 1, 0);
  SetWaitFormText("", T("Being processed, please wait") + "...");
  // The device's search off the UI thread, which keeps handling events meanwhile.
  std::vector<TPluginFindRecord> found;
  int count = -1;
  std::atomic<bool> done{false};
  // The choices are copied out before the thread starts, since widgets may be touched on the UI
  // thread only. An empty channel combo has index -1 and is searched as channel 0.
  const int channel = std::max(cbbChannel->currentIndex(), 0);
  const int rtype = cbbRType->currentIndex();
  const int protocol = cmbVendor->currentData().toInt();
  // The worker writes count and found through references to this call's locals, so the function
  // must not leave before the join. Both are read only after it; done merely ends the wait.
  std::thread worker([&] {
    count = source_->Search(channel, rtype, protocol, from, to, &found);
    done.store(true);
  });
  WaitWithMessagesFor([&] { return done.load(); }, 0);
  worker.join();
  ShowWaitForm(false, nullptr, 0, 0);
  EnableControls(true);
  // A failed search (-1) and an empty one (0) get the same message, and neither stores the choices
  // below.
  if (count <= 0) {
    ShowPrompt(T("No files found") + "!", 3);
    return;
  }
  records_ = std::move(found);
  const int make = source_->Make();
  // Only these two makes get rows; for another make the count is shown and the list stays empty.
  if (make == makecode::kSev || make == makecode::kTutk)
    for (size_t i = 0; i < records_.size(); ++i) AddRow(records_[i], static_cast<int>(i) + 1);
  lbCount->setText(Q(Format(T("Current number: %d"), count)));
  try {
    WriteSettingInt("RPlayVendor", cmbVendor->currentIndex());
    WriteSettingInt("RPlayType", cbbRType->currentIndex());
    WriteSettingInt("RPlayTime", cbbTime->currentIndex());
  } catch (const std::exception&) {
    // Not remembered; the search itself stands.
  }
}

void TfrmRemotePlay::PlaySelected() {
  QTreeWidgetItem* item = lvFile->currentItem();
  if (!item) return;
  // While paused, Play resumes the file that is open, even if another row has been selected since.
  if (paused_) {
    PauseResume();
    return;
  }
  EnableControls(false);
  imgbtnPlay->SetEnabled(false);
  StopPlay();
  current_ = lvFile->indexOfTopLevelItem(item);
  // The index is valid because rows and records_ are filled together and cleared together.
  const TPluginFindRecord& r = records_[static_cast<size_t>(current_)];
  size_ = r.Size;
  length_seconds_ = static_cast<int>(std::lround((FromSystemTime(r.End) - FromSystemTime(r.Start)) * 86400));
  lbState->setText(QT("Open") + "...");
  player_->SourceBufferSize = kPlayerBuffer;
  player_->Window = Display->GetVideoHandle();
  player_->AssignPort(kRemotePlayPort);
  const auto header = Header();
  {
    // The player is opened before the source starts, as blocks may arrive on the source's thread
    // at once and OnData drops them for a closed player.
    std::lock_guard<std::mutex> g(data_lock_);
    is_player_open_ = player_->OpenStream(header.data(), static_cast<int>(header.size()));
  }
  playing_ = true;
  play_handle_ = source_->Play(r, [this](const uint8_t* b, size_t n) { OnData(b, n); });
  // A failed start may return 0 or a negative value; both become -1, and the player opened above
  // is closed again.
  if (play_handle_ <= 0) {
    lbState->setText(QT("Open file failed!"));
    play_handle_ = -1;
    playing_ = false;
    std::lock_guard<std::mutex> g(data_lock_);
    if (is_player_open_) player_->CloseStream();
    is_player_open_ = false;
  } else {
    player_->Play();
    player_->SetSound(true);
    check_mark_.store(0);
    tmrCheck->start();
    // A button still held down carries over to the next file: StopPlay closed the previous
    // download, so each file played gets one of its own.
    if (imgbtnDownload->Down()) OpenDownloadFile();
    lbState->setText(QT("Play") + "...");
  }
  imgbtnPlay->SetEnabled(true);
  g_playback_in_progress.store(play_handle_ > 0);
  EnableControls(true);
}

void TfrmRemotePlay::OnData(const uint8_t* Bytes, size_t Length) {
  // The lock covers both the player and the file, so StopPlay or CloseDownloadFile cannot close
  // either in the middle of a block.
  std::lock_guard<std::mutex> g(data_lock_);
  if (is_player_open_) player_->InputData(Bytes, static_cast<int>(Length));
  if (download_) std::fwrite(Bytes, 1, Length, download_);
  blocks_in_.fetch_add(1);
  uint32_t now = compat::GetTickCount();
  // Zero means the check is off, so a tick count that happens to be 0 is stored as 1.
  check_mark_.store(now == 0 ? 1 : now);
}

void TfrmRemotePlay::PauseResume() {
  if (!playing_ || play_handle_ <= 0) return;
  if (paused_) {
    // The old mark dates from before the pause and could make the first timer pass skip to the
    // next file. Setting it 10 s ahead gives the device up to 20 s to send its first block; that
    // block then puts the mark back to the present.
    check_mark_.store(compat::GetTickCount() + kRemoteNoDataMs);
    source_->Pause(play_handle_, false);
    player_->Pause(false);
    player_->Play();
    tmrCheck->start();
    paused_ = false;
    lbState->setText(QT("Play") + "...");
  } else {
    // Silence during a pause is expected, so the timer must not count it as the end of the file.
    tmrCheck->stop();
    source_->Pause(play_handle_, true);
    player_->Pause(true);
    paused_ = true;
    lbState->setText(QT("Pause") + "...");
  }
}

// Also works when nothing is playing: with the handle at -1 the source is left alone and the rest
// only resets state.
void TfrmRemotePlay::StopPlay() {
  playing_ = false;
  tmrCheck->stop();
  // Called without data_lock_, because an OnData still running needs that lock to finish before
  // Stop can return.
  if (play_handle_ > 0) source_->Stop(play_handle_);  // no block arrives after it returns
  {
    std::lock_guard<std::mutex> g(data_lock_);
    player_->Stop();
    if (is_player_open_) player_->CloseStream();
    is_player_open_ = false;
  }
  play_handle_ = -1;
  // Cleared after the source has stopped, since a last block could have set the mark again until
  // then.
  check_mark_.store(0);
  CloseDownloadFile();
  lbState->clear();
  imgbtnDownload->SetCaption(QT("Download"));
  compat::PostMessage(tbProcess->Handle(), WM_PLAYPROGRESS_SETPOS, 0, 0);
  g_playback_in_progress.store(false);
  paused_ = false;
  if (auto surface = compat::GetSurface(Display->GetVideoHandle())) surface->Clear();
  Display->update();
}

void TfrmRemotePlay::CheckPass() {
  const uint32_t mark = check_mark_.load();
  // Before the first block there is no mark, so a file that has sent nothing yet is not skipped.
  if (mark == 0) return;
  // The signed difference handles a mark in the future and the wrap of the tick count. Resuming at
  // 50000 sets 60000; at 51000 the difference is -9000 and nothing happens, where an unsigned one
  // would be huge. A mark of 4294967290 seen at tick 10 gives 16.
  if (static_cast<int32_t>(compat::GetTickCount() - mark) > static_cast<int32_t>(kRemoteNoDataMs)) {
    tmrCheck->stop();
    lbState->clear();
    compat::PostMessage(Handle(), WM_REMOTE_PLAY_NEXT, 0, 0);
  }
}

// Needs a chosen folder and a valid current record. A result of false leaves playback untouched,
// just without a copy on disk.
bool TfrmRemotePlay::OpenDownloadFile() {
  if (!DownloadFile().empty()) return true;  // this playback's file is open already
  if (download_folder_.empty() || current_ < 0 || current_ >= static_cast<int>(records_.size())) return false;
  const SYSTEMTIME& s = records_[static_cast<size_t>(current_)].Start;
  const std::string stem = Format("%.4d-%.2d-%.2d %.2d%.2d%.2d ch%.2d", s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute,
                                  s.wSecond, std::max(cbbChannel->currentIndex(), 0) + 1);
  const fs::path file = FreeName(download_folder_, stem, ".mpg");
  std::FILE* f = std::fopen(file.string().c_str(), "wbx");  // never an existing file
  if (!f) return false;
  const auto header = Header();
  // The header goes in before the file is published as download_, so no block from the source's
  // thread can come ahead of it.
  std::fwrite(header.data(), 1, header.size(), f);
  std::lock_guard<std::mutex> g(data_lock_);
  download_ = f;
  download_name_ = file.string();
  return true;
}

void TfrmRemotePlay::CloseDownloadFile() {
  std::lock_guard<std::mutex> g(data_lock_);
  if (download_) std::fclose(download_);
  download_ = nullptr;
  download_name_.clear();
}

std::string TfrmRemotePlay::DownloadFile() const {
  std::lock_guard<std::mutex> g(data_lock_);
  return download_name_;
}

// The same channel goes into the file name and the index row, and the row is inserted only after
// the picture was written. An empty name counts as a failed capture.
void TfrmRemotePlay::Capture() {
  if (!playing_ || !source_) return;
  const int channel = std::max(cbbChannel->currentIndex(), 0);
  const std::string file = MakeSnapshotNameFor(HostText, channel, 2);
  if (!file.empty() && player_->CapturePicture(file)) {
    ShowMessageWindow(Display->GetVideoHandle(), T("Capture image success"), 3000, nullptr);
    TImageIndex index(SnapshotIndexFile());
    TFileIndexData row;
    row.DT = compat::Now();
    row.LOGHOST = HostText;
    row.SNO = static_cast<uint8_t>(channel);
    row.TYPE = 2;
    row.FILE = file;
    index.InsertRow(row);
  } else {
    ShowMessageWindow(Display->GetVideoHandle(), T("Capture image failed"), 3000, nullptr);
  }
}

// Make 12 hands the checked files to OnDownload; other makes record the stream being played and
// use the button as an on/off switch.
void TfrmRemotePlay::DownloadClick() {
  if (source_ && source_->Make() == 12) {
    // The button is a check button, but for this make it only triggers, so it is raised again at
    // once.
    imgbtnDownload->SetDown(false);
    if (PlaybackInProgress() && Confirm && !Confirm(T("Playback in progress. Continue downloading?"))) return;
    int sent = 0;
    for (int i = 0; i < lvFile->topLevelItemCount(); ++i) {
      if (lvFile->topLevelItem(i)->checkState(0) != Qt::Checked) continue;
      const TPluginFindRecord& r = records_[static_cast<size_t>(i)];
      // Reads at most 255 characters, so a name field without a terminator is not read past that
      // length.
      const std::string name(r.FileName, strnlen(r.FileName, 255));
      // A recording from 08:05:00 to 08:35:10 becomes "080500-083510.pes".
      const std::string local = Format("%.2d%.2d%.2d-%.2d%.2d%.2d.pes", r.Start.wHour, r.Start.wMinute, r.Start.wSecond,
                                       r.End.wHour, r.End.wMinute, r.End.wSecond);
      if (OnDownload) OnDownload(this, name, r.Size, local);
      ++sent;
    }
    if (sent > 0) ShowMessageWindow(Display->GetVideoHandle(), T("Success"), 3000, nullptr);
    return;
  }
  if (imgbtnDownload->Down()) {
    const std::string folder = ChooseFolder ? ChooseFolder(T("Select a Path?")) : std::string();
    if (folder.empty()) {
      imgbtnDownload->SetDown(false);
      return;
    }
    download_folder_ = (fs::path(folder) / HostText).string();
    std::error_code ec;
    // An error is not reported here; a folder that could not be created shows up when
    // OpenDownloadFile fails to open its file.
    fs::create_directories(download_folder_, ec);
    if (playing_ && play_handle_ > 0) {
      if (OpenDownloadFile()) imgbtnDownload->SetCaption(QT("Download") + "...");
    }
    // Stays down if a file is open, or if nothing is playing, in which case the next PlaySelected
    // opens one. It comes up when a file is playing but its copy could not be opened.
    imgbtnDownload->SetDown(!DownloadFile().empty() || !playing_);
  } else {
    CloseDownloadFile();
    ShowMessageWindow(Display->GetVideoHandle(), T("Stop record"), 3000, nullptr);
    imgbtnDownload->SetCaption(QT("Download"));
  }
}

}  // namespace corvel
