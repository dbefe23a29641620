/*
 * Shows a camera group in turn on one cell or a whole layout. TGroupSwitch prepares the cells and
 * the camera list, then starts TPreviewThread, which opens a page of readers, waits and moves on.
 * The worker leaves the cells alone: it pushes binds, closes and clears into TGroupHandOver, and
 * Flush posts a call that applies them in the order pushed. A stop must join the worker before the
 * last Apply, because the worker queues its final closes on its way out.
 */
#include "client/main/PreviewThread.h"

#include "client/core/CameraGroup.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/StreamMgr.h"
#include "client/sessions/StreamSession.h"

namespace corvel::mainwnd {

// ---- TGroupHandOver

void TGroupHandOver::Push(TChange Change) {
  std::lock_guard g(lock_);
  changes_.push_back(std::move(Change));
}

void TGroupHandOver::Apply(IGroupView& View) {
  std::deque<TChange> changes;
  {
    std::lock_guard g(lock_);
    // Taking the whole queue under the lock applies each change once and lets the worker push
    // while the view's calls run unlocked.
    changes.swap(changes_);
  }
  for (TChange& c : changes) {
    switch (c.What) {
      case TChange::kBind:
        View.BindGroupReader(c.Position, c.Reader, c.Opened, c.Name);
        break;
      case TChange::kClose:
        View.CloseGroupReader(c.Position, c.Reader);
        break;
      case TChange::kClear:
        View.ClearGroupCell(c.Position);
        break;
    }
  }
}

size_t TGroupHandOver::Pending() {
  std::lock_guard g(lock_);
  return changes_.size();
}

// ---- TPreviewThread

TPreviewThread::TPreviewThread(TSettings Settings, TDVRMgr* Devices, TStreamMgr* Streams, IGroupView* View)
    : settings_(std::move(Settings)),
      devices_(Devices),
      streams_(Streams),
      view_(View),
      slots_(settings_.Cells.size(), nullptr),
      thread_([this] { Execute(); }) {}

TPreviewThread::~TPreviewThread() {
  Terminate();
  WaitFor();
}

void TPreviewThread::Terminate() {
  {
    std::lock_guard g(wait_lock_);
    // Set under the lock, so a Wait that has just tested the flag cannot miss the notification.
    terminated_ = true;
  }
  wake_.notify_all();
}

void TPreviewThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

bool TPreviewThread::Wait(uint32_t Ms) {
  std::unique_lock g(wait_lock_);
  // True after the full time, false as soon as the thread is terminated, even if that happened
  // before the call.
  return !wake_.wait_for(g, std::chrono::milliseconds(Ms), [this] { return terminated_; });
}

void TPreviewThread::Flush() {
  // Captures the queue and the view rather than this, so a call that runs late does not reach into
  // the thread object.
  view_->Post([h = hand_over_, v = view_] { h->Apply(*v); });
}

// Only queues the closes; they travel with the next Flush, ahead of the new page's binds.
void TPreviewThread::ClosePage() {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] == nullptr) continue;
    // From here on the reader is the cell's: the window's close routine takes it.
    hand_over_->Push({TGroupHandOver::TChange::kClose, settings_.Cells[i].Position, slots_[i], false, {}});
    slots_[i] = nullptr;
  }
}

void TPreviewThread::OpenIn(size_t Slot, const TGroupCamera& Camera, bool Sub) {
  const TGroupCell& cell = settings_.Cells[Slot];
  // A camera the user may not watch leaves its cell empty (its turn is used all the same).
  if (!Camera.Allowed) return;
  const TSessionPtr session = devices_->FindDevice(Camera.HOST, Camera.PORT);
  // The slot stays null, so ClosePage skips it and Execute does not count it as opened.
  if (!session) return;
  auto* reader = new TNetDVRDirect;
  reader->Attach(session.get(), cell.Tag, true);
  reader->Channel = Camera.CHANNEL;
  reader->Host = Camera.HOST;
  reader->Port = Camera.PORT;
  reader->Sub = Sub ? 1 : 0;
  reader->Window = cell.Window;
  reader->Cell = cell.Cell;
  streams_->AddReader(reader);
  const bool opened = streams_->OpenSubChannel(reader, true, false);
  // Kept even when opening failed: the reader is still bound to the cell and closed with the page.
  slots_[Slot] = reader;
  hand_over_->Push({TGroupHandOver::TChange::kBind, cell.Position, reader, opened, Camera.HOST + " : " + Camera.NAME});
  Flush();
}

void TPreviewThread::Execute() {
  const auto& cams = settings_.Cameras;
  const size_t n = settings_.Cells.size();
  if (cams.empty() || n == 0) return;
  size_t position = static_cast<size_t>(settings_.FirstPosition) % cams.size();
  bool shown = false;
  for (;;) {
    {
      std::lock_guard g(wait_lock_);
      if (terminated_) break;
    }
    // A group that fits on one page stays as it is.
    if (shown && n >= cams.size()) {
      // The wait only keeps the thread alive until Terminate, which ends it at once.
      if (!Wait(1000)) break;
      continue;
    }
    ClosePage();
    if (!settings_.Whole) {
      OpenIn(0, cams[position], settings_.SubStream);
      position = (position + 1) % cams.size();
    } else {
      int opened = 0;
      for (size_t j = 0; j < n; ++j) {
        {
          std::lock_guard g(wait_lock_);
          // Leaves the page loop only; the Wait after the page then returns false and ends the
          // outer loop.
          if (terminated_) break;
        }
        // With SpeedSplitter 9 and 16 cells every camera takes the sub stream. With SpeedSplitter
        // 0 and Threshold 4 the first four readers take the main stream and later ones the sub
        // stream; a cell left empty uses up none of the four.
        const bool sub =
            settings_.SpeedSplitter > 0 ? settings_.SpeedSplitter < static_cast<int>(n) : opened >= settings_.Threshold;
        OpenIn(j, cams[position], sub);
        if (slots_[j] != nullptr) ++opened;
        // The page ends with the group's last camera; the cells after it stay empty.
        if (++position >= cams.size()) {
          // Ten cameras on four cells, started at the first, give pages of 4, 4 and 2, then begin
          // again.
          position = 0;
          break;
        }
      }
    }
    shown = true;
    ++pages_;
    Flush();
    // The short first wait still separates pages when Interval is 0.
    if (!Wait(10) || !Wait(settings_.Interval * 1000)) break;
  }
  ClosePage();
  for (const TGroupCell& c : settings_.Cells)
    hand_over_->Push({TGroupHandOver::TChange::kClear, c.Position, nullptr, false, {}});
  Flush();
}

// ---- TGroupSwitch

TGroupSwitch::TGroupSwitch(IGroupView* View, std::filesystem::path DesktopFile)
    : view_(View), desktop_file_(std::move(DesktopFile)) {}

TGroupSwitch::~TGroupSwitch() {
  StopThread();
}

void TGroupSwitch::StopThread() {
  if (!thread_) return;
  thread_->Terminate();
  thread_->WaitFor();
  // What the thread queued last (its closes) is carried out here, whether or not the queued
  // call still comes; a late call then finds the queue empty.
  thread_->HandOver().Apply(*view_);
  thread_.reset();
}

void TGroupSwitch::ApplyPending() {
  if (thread_) thread_->HandOver().Apply(*view_);
}

bool TGroupSwitch::Start(const TCameraGroup& Group, int SingleCell, int Threshold, bool KeepSaved) {
  // Tested before StopThread, so an empty group leaves a running switch as it is.
  if (Group.Count() == 0) return false;
  StopThread();
  TPreviewThread::TSettings s;
  s.Whole = SingleCell < 0;
  s.Interval = Group.INTERVAL;
  s.Threshold = Threshold;
  s.SpeedSplitter = view_->SpeedSplitter();
  // Used for a single cell only; for a whole layout Execute chooses the stream cell by cell.
  s.SubStream = Group.SPLITTER >= Threshold;
  if (s.SpeedSplitter > 0) s.SubStream = s.SpeedSplitter < view_->Splitter();
  if (s.Whole) {
    // Must come before CloseAllCells, while the cells still hold what Stop loads back. KeepSaved
    // leaves the earlier save in place.
    if (!KeepSaved) {
      TWorkDesktop group(view_, desktop_file_);
      group.UserName = "Group";
      group.Save();
    }
    view_->CloseAllCells();
    view_->SetSplitter(Group.SPLITTER == 0 ? 1 : Group.SPLITTER);
    // Read after SetSplitter, so these are the cells of the group's layout.
    for (int i = 0; i < view_->Splitter() && i < view_->ChannelCount(); ++i) s.Cells.push_back(view_->CellAt(i));
  } else {
    view_->CloseCell(SingleCell);
    s.Cells.push_back(view_->CellAt(SingleCell));
  }
  for (const auto& item : Group.Items)
    s.Cameras.push_back({item->HOST, static_cast<uint16_t>(item->PORT), item->CHANNEL, item->NAME,
                         view_->CameraAllowed(item->HOST, static_cast<int>(item->PORT), item->CHANNEL)});
  single_cell_ = SingleCell;
  group_index_ = Group.Index;
  // Set before the thread is made, because its constructor already starts Execute.
  switching_ = true;
  thread_ = std::make_unique<TPreviewThread>(std::move(s), view_->Devices(), view_->Streams(), view_);
  return true;
}

void TGroupSwitch::Stop(bool Restore) {
  // Both values are taken first, since the lines below reset what they are read from.
  const bool whole = single_cell_ < 0;
  const bool was = thread_ != nullptr;
  StopThread();
  switching_ = false;
  single_cell_ = -1;
  if (Restore && whole && was) {
    TWorkDesktop group(view_, desktop_file_);
    group.UserName = "Group";
    group.Load(true, true);
  }
  // Called last, when the switch has fully ended, and not at all if no thread was there to stop.
  if (was && OnStopped) OnStopped();
}

}  // namespace corvel::mainwnd
