#pragma once
// TfrmLocalPlayer: the player page of the main window. Four playback windows (a split frame)
// above a 24-hour time bar, a play tool bar, and the record search panel docked in the main
// window's left tool panel. Cameras are dropped from the device tree onto the windows; a search
// finds each window's recordings of the day in the local indexes (fiData2.idx, or aiData2.idx for
// "Event Record") or, for "Remote DVR", on the device through a remote-playback driver. A click on
// a window's own recording mark plays that window at the time under the pointer (along the
// mark, which the day's scale would otherwise miss by a pixel's worth of minutes) and leaves the
// windows that play on with their own times; windows that play nothing join at that time where
// they have a recording. A click beside the marks plays every window at that time. Each window
// keeps its own position: the per-second pass moves every playing window's on, and the position
// line and the played time (lbPos) show the selected window's. A click past what a file holds
// plays the window's next file, or tells that there is none; a file still being written plays on
// as it grows. Files can also be opened from disk.
//
// Threads. Widgets, the player manager and the indexes belong to the UI thread. Work that may
// wait goes elsewhere and posts its result back:
// - TSearchThread runs one window's search (a local query on an index of its own, or a remote
//   login and search on that window's driver) and hands the rows to the UI thread, which drops
//   them when a newer search of the window started meanwhile.
// - OpenAllAt hands each window's player to a TOpenThread that closes, opens, plays and seeks it;
//   the UI thread prepared the player (its make, its video window) and marks the cell once the
//   thread is done, waiting meanwhile with messages pumped. While it waits nothing else touches
//   a player: file-end messages are kept and handled afterwards, clicks and the timer wait.
// The closing flag and a thread's done flag are atomic.
//
// Questions to the user (files to open, a file to save to, a make, a confirmation) go through
// the std::function members below, which default to the client's dialogs; tests answer them.

#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/controls/KvStdCtrls.h"
#include "client/controls/PreviewFrame.h"
#include "client/controls/TrackBar.h"
#include "client/core/DeviceTree.h"
#include "client/core/FileIndex.h"
#include "client/playback/PlayTimeBar.h"
#include "client/playback/PlaybackSearch.h"
#include "client/sessions/PlayerCore.h"
#include "plugins/common/MakeCode.h"

namespace corvel {

class TfrmPlayerTool;
class TfrmFileDownload;
class TLogClass;

inline constexpr int kPlayWindows = 4;
inline constexpr uint8_t kNoMake = makecode::kUserDefined;  // no make chosen for a window yet

// The camera of one playback window.
struct TPlusData {
  std::string Host;  // empty: no camera
  int Port = 0;
  int Channel = 0;
  std::string User;
  std::string Password;
  uint8_t SDKVendor = kNoMake;
  uint8_t IPType = 0;
  int SearchMode = 0;  // 0 local index, 1 remote device, 2 opened file with a chosen make
  std::string DeviceName;
  std::string CameraName;
};

// The time bar (dgFileTimeBar): column 0 of row titles, 24 hour columns, a header row and one row
// per window, each window's recordings as coloured bars and the red position line.
class TTimeBarGrid : public QWidget {
 public:
  explicit TTimeBarGrid(QWidget* parent = nullptr);
  timebar::TGeometry Geometry;
  int LineX = timebar::kColumn0Width + 10;  // the red position line
  int RowHeight = 22;
  COLORREF TitleColor = 0xF0CA74;
  COLORREF BarColor = 0xF0CAA6;
  std::function<const std::vector<TRecordRow>*(int window)> RowsOf;
  // Left button released at grid x on a row (0 the header) and hour column (0 the titles).
  std::function<void(int x, int row, int column)> OnClickAt;
  std::function<void(int x, int y)> OnHover;  // x, y in the grid
  std::function<void(int steps)> OnWheel;
  // The hour column under grid x (0 for the title column).
  int ColumnAt(int x) const;
  // The header's hour labels ("%.2d:00") and where they are drawn: as many as the columns' width
  // holds whole, none running into another or off the grid.
  std::vector<std::pair<QRect, QString>> HourLabels() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};

class TfrmLocalPlayer;

// One window's search: runs on a thread of its own, hands its result to the UI thread.
class TSearchThread {
 public:
  struct Result {
    int Window = 0;
    uint64_t Generation = 0;
    bool Ok = false;
    std::vector<TRecordRow> Rows;
    std::vector<playercore::TFileData> Files;  // remote: the found files
    std::string Error;
  };
  // Local: Index names the index file to open on the thread. Remote: Driver is searched (logged
  // out, in again, FindFiles) and belongs to the thread until it ends.
  TSearchThread(TfrmLocalPlayer* Owner, int Window, uint64_t Generation, TPlusData Camera, TDateTime Day,
                int RecTypeItem, std::string IndexFile, TRPCBase* Driver);
  ~TSearchThread();  // joins
  bool Done() const { return done_.load(); }

 private:
  void Execute();
  QPointer<QObject> owner_;
  TfrmLocalPlayer* form_ = nullptr;
  Result result_;
  TPlusData camera_;
  TDateTime day_ = 0;
  int rec_type_ = 0;
  std::string index_file_;
  TRPCBase* driver_ = nullptr;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// One window's open at a time, on a thread of its own.
class TOpenThread {
 public:
  enum class Kind { kClose, kLocal, kRemote };
  struct Job {
    int Window = 0;
    Kind What = Kind::kClose;
    playercore::TPlayer* Player = nullptr;  // belongs to the thread until Done
    std::string Path;
    int SeekSeconds = 0;
    int Channel = 0;
    TDateTime Time = 0;
    int Volume = 50;
    int Quality = 0;
    bool Ok = false;
    // A local file: the seconds it held at the open (0 unknown) and its size then; PastEnd when
    // SeekSeconds lay beyond them (the file is left closed).
    int RealSeconds = 0;
    uintmax_t Size = 0;
    bool PastEnd = false;
  };
  explicit TOpenThread(Job job);
  ~TOpenThread();  // joins
  bool Done() const { return done_.load(); }
  const Job& Result() const { return job_; }

 private:
  Job job_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class TfrmLocalPlayer : public QWidget {
 public:
  // Devices: the device tree the cameras come from (not owned; may be null in a page that only
  // opens files). IndexFolder: where fiData2.idx and aiData2.idx lie (empty: the data home).
  explicit TfrmLocalPlayer(TDeviceManager* Devices, QWidget* parent = nullptr, const std::string& IndexFolder = {});
  ~TfrmLocalPlayer() override;

  HWND Handle();
  // Show: made in Parent on first use (kept afterwards), its record days marked, shown in front;
  // not Show: freed.
  void ShowSearchPanel(QWidget* Parent, bool Show);
  // Hidden, kept with its day and types for the page's next showing.
  void HideSearchPanel();
  TfrmPlayerTool* SearchPanel() const { return tool_; }
  // A device-tree node (a camera, or a device for its first camera) into the next window.
  void AddCameraFromTree(QTreeWidgetItem* Node);
  // The node dropped on window Window; true when the window took the camera anew. A camera another
  // window shows is taken too (to show it at another time), unless AgainOnAnother is false.
  bool DropCamera(int Window, QTreeWidgetItem* Node, bool AgainOnAnother = true);
  void SearchAll();
  // The click on the bar at a time of the searched day, as dgFileTimeBarMouseUp does.
  void ClickAt(int x, int row);
  void OpenAllAt(TDateTime Position);
  // Files from disk into window 0 (what btnOpenFile does after its dialog).
  void OpenFiles(const std::vector<std::string>& Files);
  void PlayNextFile(int Window);
  void CaptureImage();
  void Backup();
  void SyncTime();
  void StopAll();
  void ClearAll(bool ResetMakes);
  void ZoomTimeBar();

  // The per-second pass (tmrPerSecond's body).
  void PerSecond();

  // State a caller (and a test) reads.
  const TPlusData& Plus(int Window) const { return plus_[static_cast<size_t>(Window)]; }
  const std::vector<TRecordRow>& Rows(int Window) const { return rows_[static_cast<size_t>(Window)]; }
  playercore::TPlayerMgr& Players() { return *players_; }
  // The cell of a window (its creation index; a swap of cells moves it, not its window).
  TChannel* Cell(int Window) const {
    return Window >= 0 && Window < kPlayWindows ? cell_of_window_[static_cast<size_t>(Window)] : nullptr;
  }
  int CurrentWindow() const { return current_window_; }
  // What the line and lbPos show: the selected window's position, or while a window without a
  // camera is selected, that of the window shown before; and any window's.
  TDateTime Position() const { return Position(shown_window_); }
  TDateTime Position(int Window) const {
    return Window >= 0 && Window < kPlayWindows ? positions_[static_cast<size_t>(Window)] : 0;
  }
  TDateTime SearchedDay() const { return searched_day_; }
  bool FileMode() const { return file_mode_; }
  // True from a search's start until its result was taken (or dropped).
  bool Searching() const;
  int ZoomLevel() const { return zoom_level_; }

  std::function<void(QObject* Sender)> OnFullScreen;
  // Questions (see the header's opening).
  std::function<std::vector<std::string>()> ChooseOpenFiles;
  std::function<std::string(const std::string& Proposed)> ChooseSaveFile;
  std::function<int(const std::vector<std::pair<std::string, int>>& Makes)> ChooseMake;  // -1: cancelled
  std::function<bool(const std::string& Text)> Confirm;
  std::function<void(const std::string& Text)> Prompt;
  // A word over a window's picture (a message bar for 5 s).
  std::function<void(int Window, const std::string& Text)> TellOverWindow;
  // The operation log and its user, set by the main window; captures are logged there.
  TLogClass* OperationLog = nullptr;
  std::string UserName;

  TPreviewFrame* frame_ = nullptr;
  QFrame* pnTimeBar = nullptr;
  TTimeBarGrid* dgFileTimeBar = nullptr;
  QFrame* pnPlayToolBar = nullptr;
  TImgBtn* btnPlay = nullptr;
  TImgBtn* btnStop = nullptr;
  TImgBtn* btnSlow = nullptr;
  TImgBtn* btnFast = nullptr;
  TImgBtn* btnFileNext = nullptr;
  TImgBtn* btnStopAll = nullptr;
  TImgBtn* btnAudio = nullptr;
  TTrackBar* tbVolume = nullptr;
  TImgBtn* imgbtnCaptureImage = nullptr;
  TImgBtn* btnClearBound = nullptr;
  TImgBtn* btnSyncTime = nullptr;
  TImgBtn* btnBackup = nullptr;
  TImgBtn* btnOpenFile = nullptr;
  TTrackBar* tbProcess = nullptr;
  QLabel* lbPos = nullptr;
  TImgBtn* btnTimeZoom = nullptr;
  TImgBtn* btnLast = nullptr;
  TImgBtn* btnNext = nullptr;
  QFrame* pnTipTime = nullptr;
  QLabel* lbCurrTime = nullptr;
  QMenu* pmSplitter = nullptr;
  QTimer* tmrPerSecond = nullptr;
  QTimer* tmrTimeTip = nullptr;
  int PlayLook = 0;  // btnPlay's look: 0 stopped, 1 playing (pause look), 2 paused

  void btnPlayClick();
  void btnStopClick();
  void btnOpenFileClick();
  TfrmFileDownload* DownloadWindow() const { return download_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class TSearchThread;
  LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam);
  void BuildForm();
  void BindPlayer(int Window);
  int FindWindowOfCamera(const std::string& Host, int Port, int Channel) const;
  void StartSearch(int Window);
  void SearchDone(TSearchThread::Result Result);
  void FillLocalRows(int Window, std::vector<TRecordRow> Rows);
  void ReapSearches();
  // The time a click at grid x plays when it falls on a record's mark (the window's own marks
  // first), and the window whose mark it is; nullopt when it falls on none.
  struct TMarkHit {
    int Window = 0;
    TDateTime Time = 0;
  };
  std::optional<TMarkHit> RecordTimeAt(int Window, int x) const;
  // The time a click at grid x on the row of Window plays (on a mark, the mark's; else the day's
  // scale under the pointer): the click plays it and the tip shows it.
  TDateTime ClickTime(int Window, int x) const;
  // The opens of OpenAllAt for the listed windows.
  void OpenWindowsAt(const std::vector<int>& Windows, TDateTime Position);
  TOpenThread::Job PrepareOpen(int Window, TDateTime Position);
  bool OpenWindowFile(int Window, const std::string& File);
  void FileEnd(int32_t Port);
  // A window's file that ended while still being written (grown since its open): opened again
  // where it ended. False when it has not grown.
  bool PlayOnAsItGrows(int Window, const std::string& File, TDateTime End);
  // The window plays (a file or a remote play open).
  bool Plays(int Window) const;
  // btnPlay's look from the selected window: Pause while it plays, Play once nothing plays there.
  void RefreshPlayLook();
  // The window's cell once nothing plays in it: not previewing, its picture cleared.
  void ShowStopped(int Window);
  // The window's position from its player, when it plays and its time is known.
  void TakePosition(int Window);
  void UpdateTimeLine();
  void ShowProcess(bool Show);
  // lbPos with the play position's time of day, for a found recording (no progress bar then).
  void ShowPlayTime();
  QPoint PlayTimePlace() const;  // lbPos's place in the tool bar
  void SetPlayLook(int Look);
  void CellMouseDown(int Window, Qt::MouseButton Button, QPoint Global);
  void SelectWindow(int Window);
  playercore::TPlayer* Current() const;
  void ShowTip(int x, int y);
  // Where the time bar, window 0 and the buttons a person clicks lie on the screen, and the bar's
  // column width and first column, on the debug output (a test driving the page with the window
  // system's mouse reads it); at each showing and zoom.
  void TracePlaces();

  TDeviceManager* devices_ = nullptr;
  std::string index_folder_;
  std::unique_ptr<TFileIndex> video_index_;
  std::unique_ptr<TFileIndex> alarm_index_;
  std::unique_ptr<playercore::TPlayerMgr> players_;
  std::array<TChannel*, kPlayWindows> cell_of_window_{};
  std::array<TPlusData, kPlayWindows> plus_;
  std::array<std::vector<TRecordRow>, kPlayWindows> rows_;
  std::array<uint64_t, kPlayWindows> search_generation_{};
  std::vector<std::unique_ptr<TSearchThread>> searches_;
  int pending_searches_ = 0;  // started, their results not yet taken
  int current_window_ = 0;
  int shown_window_ = 0;                             // whose time the line and lbPos show (see Position)
  std::array<TDateTime, kPlayWindows> positions_{};  // each window's own time
  // Windows the operator stopped (Stop, Stop all) while they played: Play brings them back.
  std::array<bool, kPlayWindows> stopped_playing_{};
  std::array<bool, kPlayWindows> paused_{};
  // The seconds and size of each window's file at its open, to tell a file still being written.
  std::array<int, kPlayWindows> opened_seconds_{};
  std::array<uintmax_t, kPlayWindows> opened_size_{};
  TDateTime searched_day_ = 0;
  int last_clicked_col_ = 0;
  int base_width_ = timebar::kBaseColumnWidth;
  int zoom_level_ = 0;
  bool seeking_ = false;
  std::atomic<bool> closing_{false};
  bool running_ = false;
  bool file_mode_ = false;
  int next_window_ = 0;
  uint32_t last_search_tick_ = 0;
  std::vector<int32_t> deferred_ends_;  // file-end ports that came while players were with threads
  // Play, Stop, Stop all, Clear, Next file, Search and Open files asked for while players were
  // with open threads: run in order once the opens end (they swap, close or free the players the
  // threads use). A camera dropped meanwhile is refused.
  std::vector<std::function<void()>> deferred_actions_;
  // True (and the action kept for later) while an open runs.
  bool DeferWhileOpening(std::function<void()> Action);
  QPointer<TfrmPlayerTool> tool_;
  TfrmFileDownload* download_ = nullptr;
  QRect saved_frame_bounds_;
  bool full_screen_ = false;
  HWND hwnd_ = nullptr;
};

}  // namespace corvel
