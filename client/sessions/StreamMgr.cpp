#include "client/sessions/StreamMgr.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/callback_slot.h"
#include "compat/export_guard.h"
#include "support/common/ComObjectAPI.h"

namespace {

// How long a shared stream or a live reader may stay silent.
uint32_t SilenceLimit(const TNetDVRBase* session) {
  return session && session->IPType ? 15000u : 10000u;
}

// Ticks wrap at 32 bits: the age is the unsigned difference.
uint32_t Age(uint32_t tick) {
  return StreamTick() - tick;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNetSubChannel

TNetDVRBase* TNetSubChannel::Session() const {
  return Owner->Session;
}

std::string TNetSubChannel::HostText() const {
  return Owner->Session ? Owner->Session->Host : std::string();
}

std::vector<TNetDVRDataBase*> TNetSubChannel::ReaderList() {
  std::lock_guard<std::mutex> g(ReaderLock);
  return Readers;
}

bool TNetSubChannel::OpenRead(TNetDVRDataBase* Reader, bool AsData) {
  TNetDVRBase* session = Session();
  if (!Reader || !session || session->Removed || !session->Active) return false;
  TDVRChannel* channel = session->GetChannel(Owner->Number);
  if (!channel) return false;
  if (Opening.exchange(true)) return false;  // another thread is opening this stream
  bool success = false;
  if (session->SharedReadAllowed && session->Active) {
    Owner->Bind(channel);
    if (AsData) Reader->LastDataTick = StreamTick();
    Owner->TraceFirstData = true;
    TSubChannel* sc = channel->GetSubChannel(Index);
    // A stream whose handle went with a lost login counts as closed, whatever its flag says.
    if (!sc->Open || sc->Handle < 0) channel->OpenSubStream(Index);
    success = sc->Handle >= 0;
    sc->Open = success;
    if (success) {
      if (sc->HeaderLength <= 0) sc->WaitHeader(session->IPType ? 5000 : 2000);
      const auto header = sc->HeaderBytes();
      Reader->SetHeader(header.data(), static_cast<int>(header.size()));
      if (!header.empty()) DebugLog("[SS]wait ok.");
      HeaderReady = Reader->HeaderSize > 0;
    }
    ReadOpen = true;
    DebugLog("[SS]ReOpenread " + session->Host + ", " + std::to_string(Index) +
             ", isOpen=" + std::to_string(success ? 1 : 0));
  }
  if (AsData) Reader->LastDataTick = StreamTick();
  Reader->Opened = success;
  LastDataTick = StreamTick() - 1000;
  Opening = false;
  {
    std::lock_guard<std::mutex> g(open_lock_);  // a waiter sees the flag or is woken
  }
  opened_.notify_all();
  // The key frame is asked for once the player plays: one that came before would be dropped,
  // and the picture would wait for the stream's next one.
  if (success && Reader->Window) Reader->Play(Reader->Window);
  if (success) session->MakeIFrame(static_cast<uint8_t>(Owner->Number), Index != 0);
  return success;
}

namespace {

// The dispatch the thread is in: its call outs may remove a reader it took.
struct DispatchScope {
  const TNetSubChannel* sub;
  TNetDVRDataBase* const* taken;
  size_t count;
  const DispatchScope* outer;
};
thread_local const DispatchScope* t_dispatching = nullptr;

}  // namespace

void TNetSubChannel::Dispatch(const void* Buffer, int Size) {
  LastDataTick = StreamTick();
  std::array<TNetDVRDataBase*, kInlineReaders> inline_readers;
  std::vector<TNetDVRDataBase*> more;  // only for a stream with more readers than fit inline
  TNetDVRDataBase** taken = inline_readers.data();
  size_t count = 0;
  {
    std::lock_guard<std::mutex> g(ReaderLock);
    count = Readers.size();
    if (count > kInlineReaders) {
      more.assign(Readers.begin(), Readers.end());
      taken = more.data();
    } else {
      std::copy(Readers.begin(), Readers.end(), taken);
    }
    for (size_t i = 0; i < count; ++i) taken[i]->DispatchRefs++;
  }
  if (count == 0) {
    if (PreRecordArmed()) PreRecord.Add(Buffer, Size);
    return;
  }
  const DispatchScope scope{this, taken, count, t_dispatching};
  t_dispatching = &scope;
  // The block joins the pre-record buffer after the readers had it: a recording that flushes
  // the buffer at this block then writes the block itself once, after the earlier ones.
  for (size_t i = 0; i < count; ++i) {
    TNetDVRDataBase* reader = taken[i];
    if (reader->FeedPlayer(Buffer, Size)) {
      const uint32_t now = StreamTick();
      reader->LastDataTick = now;
      LastFeedTick = now;
      Owner->TraceFirstData = false;
    }
    // A recording begun with the pre-record buffer takes it ahead of its first block, in the
    // same write (under the reader's lock, which its start takes too).
    int flushed = -1;
    WriteStreamToFile(reader, Buffer, Size, &PreRecord, &flushed);
    if (flushed >= 0) DebugLog("[QVT] have count: " + std::to_string(flushed));
    LastFeedTick = StreamTick();
    if (reader->Mode == 5 && reader->OnRelayData) {
      reader->OnRelayData(reader, Buffer, Size);
      reader->LastDataTick = StreamTick();  // a relay reader is live while it is fed
    }
  }
  t_dispatching = scope.outer;
  if (PreRecordArmed()) PreRecord.Add(Buffer, Size);
  std::lock_guard<std::mutex> g(ReaderLock);
  for (size_t i = 0; i < count; ++i) taken[i]->DispatchRefs--;
  if (remove_waiters_ > 0) released_.notify_all();
}

void TNetSubChannel::AddReader(TNetDVRDataBase* Reader) {
  bool arm = false;
  {
    std::lock_guard<std::mutex> g(ReaderLock);
    if (std::find(Readers.begin(), Readers.end(), Reader) != Readers.end()) return;
    Readers.push_back(Reader);
    Reader->Listed = this;
    arm = Reader->RecordType == 4;
    Reader->ArmsPreRecord = arm;
  }
  if (arm) ArmPreRecord(true);
}

void TNetSubChannel::RemoveReader(TNetDVRDataBase* Reader) {
  bool disarm = false;
  {
    std::unique_lock<std::mutex> g(ReaderLock);
    // One no longer listed (it removed itself from a call out) is still waited for.
    const auto it = std::find(Readers.begin(), Readers.end(), Reader);
    if (it != Readers.end()) {
      Readers.erase(it);
      disarm = Reader->ArmsPreRecord;
      Reader->ArmsPreRecord = false;
      Reader->Listed = nullptr;
    }
    // A dispatch this thread is in holds a reference that cannot end while it waits.
    int own = 0;
    for (const DispatchScope* d = t_dispatching; d; d = d->outer)
      if (d->sub == this && std::find(d->taken, d->taken + d->count, Reader) != d->taken + d->count) ++own;
    if (Reader->DispatchRefs > own) {
      ++remove_waiters_;
      released_.wait(g, [&] { return Reader->DispatchRefs <= own; });
      --remove_waiters_;
    }
  }
  if (disarm) ArmPreRecord(false);
}

bool TNetSubChannel::WaitOpening(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> g(open_lock_);
  return opened_.wait_for(g, Timeout, [this] { return !Opening; });
}

std::vector<TNetDVRDataBase*> TNetSubChannel::RemoveAll() {
  const std::vector<TNetDVRDataBase*> listed = ReaderList();
  for (TNetDVRDataBase* r : listed) RemoveReader(r);
  return listed;
}

void TNetSubChannel::ArmPreRecord(bool On) {
  if (On) {
    pre_record_arms_++;
  } else if (pre_record_arms_.fetch_sub(1) == 1) {
    PreRecord.Clear();  // a later arm starts afresh: its alarm files take none of these blocks
  }
}

void TNetSubChannel::CloseRead() {
  TNetDVRBase* session = Session();
  if (session && session->Active) {
    if (TDVRChannel* channel = session->GetChannel(Owner->Number)) channel->CloseSubStream(Index);
  }
  ReadOpen = false;
  PreRecord.Clear();  // a later open starts a new stream: its alarm files take none of the old one
  DebugLog("[QVT] close read. " + HostText());
}

// ---------------------------------------------------------------------------------------------
// TNetDVRChannel

// The target of the session channel's events: they hold the link, the entry clears it (waiting
// for a call in flight) before it goes.
struct TNetDVRChannel::Link {
  struct Target {
    TNetDVRChannel* channel;
  };
  compat::CallbackSlot<Target> slot;
};

TNetDVRChannel::TNetDVRChannel(int32_t number, TNetDVRBase* session)
    : Number(number), Session(session), link_(std::make_shared<Link>()) {
  Subs[0] = std::make_unique<TNetSubChannel>(0, this);
  Subs[1] = std::make_unique<TNetSubChannel>(1, this);
  link_->slot.Set({this});
}

TNetDVRChannel::~TNetDVRChannel() {
  link_->slot.Clear();
}

void TNetDVRChannel::Bind(TDVRChannel* channel) {
  std::lock_guard<std::mutex> g(bind_lock_);
  // The events are set once per channel object: replacing a handler while the other sub stream
  // delivers would race with its callback thread.
  if (bound_ == channel) return;
  bound_ = channel;
  auto link = link_;
  channel->OnData = [link](TNetDVRBase* sender, TDVRChannel* c, uint8_t sub, const void* buffer, int size) {
    link->slot.Invoke([&](const Link::Target& t) { t.channel->OnSharedData(sender, c, sub, buffer, size); });
  };
  channel->OnStreamHeader = [](TNetDVRBase*, TDVRChannel*, uint8_t, const void*, int size) {
    DebugLog("[SS]onhead " + std::to_string(size));
  };
}

void TNetDVRChannel::OnSharedData(TNetDVRBase*, TDVRChannel*, uint8_t Sub, const void* Buffer, int Size) {
  if (TraceFirstData)
    DebugLog("[SS]Ondata " + (Session ? Session->Host : std::string()) + ", " + std::to_string(Number) + ", " +
             std::to_string(Size));
  if (Paused || !Session || !Session->Active || Session->Removed) return;
  TNetSubChannel* sub = GetSubChannel(Sub);
  if (sub->HeaderReady) sub->Dispatch(Buffer, Size);
}

// ---------------------------------------------------------------------------------------------
// TStreamDVR

TNetDVRChannel* TStreamDVR::AddChannel(int Number) {
  auto c = std::make_unique<TNetDVRChannel>(Number, Session);
  TNetDVRChannel* raw = c.get();
  std::lock_guard<std::mutex> g(lock_);
  channels_.push_back(std::move(c));
  return raw;
}

std::vector<TNetDVRChannel*> TStreamDVR::ChannelList() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<TNetDVRChannel*> out;
  out.reserve(channels_.size());
  for (auto& c : channels_) out.push_back(c.get());
  return out;
}

// ---------------------------------------------------------------------------------------------
// The open thread

namespace streammgr {

TOpenThread::TOpenThread() : thread_([this] { Execute(); }) {}

TOpenThread::~TOpenThread() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  FreeDue(true);
}

void TOpenThread::Enqueue(TNetDVRDataBase* Reader, TNetSubChannel* SubChannel, bool Notify) {
  TOpenRequest r;
  r.SubChannel = SubChannel;
  r.Reader = Reader;
  r.Open = SubChannel != nullptr;
  r.Notify = Notify;
  r.Stamp = Now();
  {
    std::lock_guard<std::mutex> g(lock_);
    if (r.Open) {
      queue_.push_back(r);
    } else {
      deferred_.push_back(r);
    }
  }
  wake_.notify_all();
}

void TOpenThread::Cancel(TNetDVRDataBase* Reader, TNetSubChannel* SubChannel) {
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [&](const TOpenRequest& r) { return r.Reader == Reader && r.SubChannel == SubChannel; });
    if (it != queue_.end()) queue_.erase(it);
    if (running_ == Reader && running_sub_ == SubChannel) running_cancelled_ = true;
  }
  // A report under way finishes before the caller goes on to free the reader.
  std::lock_guard<std::mutex> report(report_lock_);
}

size_t TOpenThread::DeferredCount() {
  std::lock_guard<std::mutex> g(lock_);
  return deferred_.size();
}

void TOpenThread::FreeDue(bool All) {
  std::vector<TNetDVRDataBase*> due;
  {
    std::lock_guard<std::mutex> g(lock_);
    const TDateTime now = Now();
    auto keep = std::remove_if(deferred_.begin(), deferred_.end(), [&](const TOpenRequest& r) {
      const bool ready =
          All || (now - r.Stamp > std::chrono::milliseconds(free_delay_ms_.load()) && r.Reader->InUse == 0);
      if (ready) due.push_back(r.Reader);
      return ready;
    });
    deferred_.erase(keep, deferred_.end());
    // No open of a reader about to be freed stays queued.
    for (TNetDVRDataBase* reader : due)
      queue_.erase(
          std::remove_if(queue_.begin(), queue_.end(), [&](const TOpenRequest& q) { return q.Reader == reader; }),
          queue_.end());
  }
  for (TNetDVRDataBase* reader : due) {
    // At the end a reader another still holds (a recording of it) is left to it, not freed
    // under it: a lost reader is better than a freed one in use.
    if (reader->InUse > 0) {
      DebugLog("[QVT] reader still in use at the end: not freed.");
      continue;
    }
    // Released while still listed (its owner did not remove it): the watchdog and the dispatch
    // walk that list, so it leaves it before it is freed.
    if (TNetSubChannel* listed = reader->Listed) {
      DebugError("[QVT] a released reader was still listed (" + listed->HostText() + ", channel " +
                 std::to_string(reader->Channel) + "): taken out before its free.");
      if (listed_free_fatal_) {
        std::fprintf(stderr, "stream manager: a reader due to be freed is still listed\n");
        std::abort();
      }
      listed->RemoveReader(reader);
    }
    delete reader;  // a destructor throws nothing
  }
}

std::chrono::steady_clock::time_point TOpenThread::NextDue(std::chrono::steady_clock::time_point now) const {
  auto next = std::chrono::steady_clock::time_point::max();
  for (const TOpenRequest& q : queue_) next = std::min(next, q.Due);
  if (!deferred_.empty()) {
    const TDateTime clock = Now();
    const auto delay = std::chrono::milliseconds(free_delay_ms_.load());
    for (const TOpenRequest& r : deferred_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(delay - (clock - r.Stamp));
      // A reader whose delay has passed but that is still in use is looked at again shortly:
      // its holder lets it go without a word to this thread.
      next = std::min(next, now + std::max(left + std::chrono::milliseconds(1), kInUsePoll));
    }
  }
  return next;
}

void TOpenThread::Execute() {
  std::unique_lock<std::mutex> g(lock_);
  while (!stop_) {
    g.unlock();
    FreeDue(false);
    g.lock();
    passes_.fetch_add(1, std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    const auto due = std::find_if(queue_.begin(), queue_.end(), [&](const TOpenRequest& q) { return q.Due <= now; });
    if (due == queue_.end()) {
      // Asleep until an open is queued (Enqueue wakes it), a retry is due or a deferred reader's
      // delay ends: with nothing queued and nothing deferred it sleeps until woken.
      const auto next = NextDue(now);
      if (next == std::chrono::steady_clock::time_point::max()) {
        wake_.wait(g);
      } else {
        wake_.wait_until(g, next);
      }
      continue;
    }
    TOpenRequest r = *due;
    queue_.erase(due);
    // A session whose login is still coming would refuse the open: the request waits for that
    // login (behind the opens of other streams) and is reported once it ran.
    if (const TNetDVRBase* s = r.SubChannel->Session(); s && !s->Active && s->LoginPending && !s->Removed) {
      r.Due = now + kLoginPoll;
      queue_.push_back(r);
      continue;
    }
    running_ = r.Reader;
    running_sub_ = r.SubChannel;
    running_cancelled_ = false;
    r.Reader->InUse++;
    g.unlock();
    bool ok = false;
    compat::GuardBoundary("platform: the open thread opening a reader's stream",
                          [&] { ok = r.SubChannel->OpenRead(r.Reader); });
    std::unique_lock<std::mutex> report(report_lock_);
    g.lock();
    const bool cancelled = running_cancelled_;
    running_ = nullptr;
    running_sub_ = nullptr;
    r.Reader->InUse--;
    g.unlock();
    if (r.Notify && !cancelled && OnOpened) {
      compat::GuardBoundary("platform: the open thread's OnOpened", [&] { OnOpened(r.SubChannel, r.Reader, ok); });
    }
    report.unlock();
    g.lock();
  }
}

// ---------------------------------------------------------------------------------------------
// The watchdog

TReConnectThread::TReConnectThread(TStreamMgr& owner) : owner_(owner), thread_([this] { Execute(); }) {}

TReConnectThread::~TReConnectThread() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
    stop_flag_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TReConnectThread::CheckSubChannel(TNetSubChannel* sub) {
  TNetDVRBase* session = sub->Session();
  const uint32_t limit = SilenceLimit(session);
  bool timed_out = false;
  if (sub->ReadOpen) {
    bool empty = false;
    {
      std::lock_guard<std::mutex> g(sub->ReaderLock);
      empty = sub->Readers.empty();
    }
    if (empty) {
      sub->CloseRead();
      DebugLog("[QVT] close read no user." + sub->HostText());
    } else if (sub->LastDataTick != 0 && Age(sub->LastDataTick) >= limit && !session->PingOnlyMode) {
      sub->CloseRead();
      timed_out = true;
      DebugLog("[QVT] close read timeout." + sub->HostText());
    }
  }
  // The readers to re-open are taken under the lock and opened after it: an open waits on the
  // device, and the UI thread's add and remove must not wait for it.
  std::vector<TNetDVRDataBase*> stale;
  {
    std::lock_guard<std::mutex> g(sub->ReaderLock);
    for (auto it = sub->Readers.rbegin(); it != sub->Readers.rend(); ++it) {
      TNetDVRDataBase* r = *it;
      if (r->RecordType != 0) continue;
      // Silent, or fed but showing no picture for as long (a player that is stuck).
      const bool silent = Age(r->LastDataTick) > limit;
      if (silent || r->PictureStalled(limit)) {
        if (!silent) DebugLog("[QVT] reopen read no picture." + sub->HostText());
        r->InUse++;
        stale.push_back(r);
      }
    }
    // A stream this pass closed for its silence is opened again at once for whoever still reads
    // it: with only recorder readers (which the recorder re-opens at its own next look) it would
    // otherwise stay closed until then.
    if (timed_out && stale.empty() && !sub->Readers.empty()) {
      TNetDVRDataBase* r = sub->Readers.front();
      r->InUse++;
      stale.push_back(r);
    }
  }
  for (TNetDVRDataBase* r : stale) {
    if (!stop_flag_ && !r->Removed) {
      compat::GuardBoundary("platform: the watchdog reopening a reader's stream",
                            [&] { sub->OpenRead(r, r->RecordType == 0); });
    }
    r->InUse--;
  }
}

void TReConnectThread::Execute() {
  std::unique_lock<std::mutex> g(lock_);
  while (!stop_) {
    g.unlock();
    for (const auto& dvr : owner_.DeviceList()) {
      if (stop_flag_) break;
      TNetDVRBase* s = dvr->Session;
      if (!s || !s->Active || s->Removed) continue;
      for (TNetDVRChannel* c : dvr->ChannelList()) {
        if (stop_flag_) break;
        CheckSubChannel(c->GetSubChannel(0));
        CheckSubChannel(c->GetSubChannel(1));
      }
    }
    g.lock();
    wake_.wait_for(g, std::chrono::milliseconds(1000), [this] { return stop_; });
  }
}

}  // namespace streammgr

// ---------------------------------------------------------------------------------------------
// TStreamMgr

TStreamMgr::TStreamMgr(HWND wnd) : WindowHandle(wnd) {}

TStreamMgr::~TStreamMgr() {
  SetActive(false);
  Clear();
}

TStreamDVR* TStreamMgr::AddDevice(TNetDVRBase* Session) {
  auto d = std::make_shared<TStreamDVR>(Session);
  std::lock_guard<std::mutex> g(devices_lock_);
  devices_.push_back(d);
  return d.get();
}

void TStreamMgr::Clear() {
  std::vector<std::shared_ptr<TStreamDVR>> gone;
  {
    std::lock_guard<std::mutex> g(devices_lock_);
    gone.swap(devices_);
  }
  // No reader keeps pointing at a sub channel that goes (a deferred free looks at it).
  for (const auto& d : gone)
    for (TNetDVRChannel* c : d->ChannelList())
      for (int i = 0; i < 2; ++i) c->GetSubChannel(i)->RemoveAll();
  gone.clear();  // a watchdog pass still walking them keeps them until it ends
}

std::vector<std::shared_ptr<TStreamDVR>> TStreamMgr::DeviceList() {
  std::lock_guard<std::mutex> g(devices_lock_);
  return devices_;
}

TStreamDVR* TStreamMgr::RegisterDevice(TNetDVRBase* Session, int Channels) {
  TStreamDVR* sd = nullptr;
  for (const auto& existing : DeviceList())
    if (existing->Session == Session) sd = existing.get();
  if (sd == nullptr) sd = AddDevice(Session);
  for (int i = static_cast<int>(sd->ChannelList().size()); i < Channels; ++i) sd->AddChannel(i);
  return sd;
}

TNetSubChannel* TStreamMgr::FindSubChannel(const TNetDVRBase* Session, int Sub, int Channel) {
  if (!Session || Session->Removed) return nullptr;
  std::lock_guard<std::mutex> g(devices_lock_);
  for (const auto& d : devices_) {
    if (d->Session != Session) continue;
    for (TNetDVRChannel* c : d->ChannelList())
      if (c->Number == Channel) return c->GetSubChannel(Sub & 1);
  }
  return nullptr;
}

bool TStreamMgr::AddReader(TNetDVRDataBase* Reader) {
  if (!Reader) return false;
  TNetSubChannel* sub = FindSubChannel(Reader->Session, Reader->Sub, Reader->Channel);
  if (!sub) return false;
  // A reader listed elsewhere (its sub stream changed) leaves that list first: it is on one only.
  if (TNetSubChannel* before = Reader->Listed; before && before != sub) before->RemoveReader(Reader);
  Reader->Removed = false;
  sub->AddReader(Reader);
  return true;
}

bool TStreamMgr::RemoveReader(TNetDVRDataBase* Reader) {
  if (!Reader) return false;
  // The list that holds it, else (never listed, or taken off by DropEntry) its entry's, where a
  // queued open of it may wait.
  TNetSubChannel* sub = Reader->Listed;
  if (!sub) sub = FindSubChannel(Reader->Session, Reader->Sub, Reader->Channel);
  Reader->Removed = true;
  if (open_thread_) open_thread_->Cancel(Reader, sub);
  if (!sub) return false;
  sub->RemoveReader(Reader);
  return true;
}

bool TStreamMgr::HasReader(const TNetSubChannel* SubChannel, const TNetDVRDataBase* Reader) {
  for (const auto& d : DeviceList()) {
    for (TNetDVRChannel* c : d->ChannelList()) {
      for (int i = 0; i < 2; ++i) {
        TNetSubChannel* s = c->GetSubChannel(i);
        if (s != SubChannel) continue;
        const std::vector<TNetDVRDataBase*> readers = s->ReaderList();
        return std::find(readers.begin(), readers.end(), Reader) != readers.end();
      }
    }
  }
  return false;
}

namespace {

// The sub channels of the session's entry.
std::vector<TNetSubChannel*> SubChannelsOf(const std::vector<std::shared_ptr<TStreamDVR>>& devices,
                                           const TNetDVRBase* Session) {
  std::vector<TNetSubChannel*> out;
  for (const auto& d : devices) {
    if (d->Session != Session) continue;
    for (TNetDVRChannel* c : d->ChannelList()) {
      out.push_back(c->GetSubChannel(0));
      out.push_back(c->GetSubChannel(1));
    }
  }
  return out;
}

}  // namespace

void TStreamMgr::MoveEntry(TNetDVRBase* Session) {
  if (!Session) return;
  for (TNetSubChannel* sub : SubChannelsOf(DeviceList(), Session)) {
    const std::vector<TNetDVRDataBase*> readers = sub->ReaderList();
    // The old address's stream is gone with the old login: the flag follows, so that the open
    // makes a new one, and the watchdog no longer counts the old stream's silence.
    sub->ReadOpen = false;
    sub->HeaderReady = false;
    if (readers.empty()) continue;
    for (TNetDVRDataBase* r : readers) r->LastDataTick = StreamTick();
    // The first open makes the stream, each later one hands its reader the header and plays.
    if (open_thread_)
      for (TNetDVRDataBase* r : readers) open_thread_->Enqueue(r, sub, false);
  }
  DebugLog("[QVT] entry moved to " + Session->Host + ":" + std::to_string(Session->Port) + ": its streams open again.");
}

std::vector<TNetDVRDataBase*> TStreamMgr::DropEntry(TNetDVRBase* Session) {
  std::vector<TNetDVRDataBase*> dropped;
  if (!Session) return dropped;
  for (TNetSubChannel* sub : SubChannelsOf(DeviceList(), Session)) {
    for (TNetDVRDataBase* r : sub->RemoveAll()) {
      r->Removed = true;
      if (open_thread_) open_thread_->Cancel(r, sub);
      dropped.push_back(r);
    }
    if (sub->ReadOpen) sub->CloseRead();
  }
  return dropped;
}

std::vector<TNetDVRDataBase*> TStreamMgr::ReadersOf(const TNetDVRBase* Session) {
  std::vector<TNetDVRDataBase*> out;
  for (TNetSubChannel* sub : SubChannelsOf(DeviceList(), Session)) {
    const std::vector<TNetDVRDataBase*> readers = sub->ReaderList();
    out.insert(out.end(), readers.begin(), readers.end());
  }
  return out;
}

bool TStreamMgr::ArmPreRecord(const TNetDVRBase* Session, int Sub, int Channel, bool On) {
  TNetSubChannel* sub = FindSubChannel(Session, Sub, Channel);
  if (!sub) return false;
  sub->ArmPreRecord(On);
  return true;
}

bool TStreamMgr::OpenSubChannel(TNetDVRDataBase* Reader, bool NowOpen, bool Notify) {
  if (!Reader) return false;
  TNetSubChannel* sub = FindSubChannel(Reader->Session, Reader->Sub, Reader->Channel);
  if (!sub) return false;
  if (!NowOpen) {
    if (!open_thread_) return false;
    open_thread_->Enqueue(Reader, sub, Notify);
    return true;
  }
  if (sub->Opening) return false;
  return sub->OpenRead(Reader);
}

bool TStreamMgr::OpenSubChannelAfterOpens(TNetDVRDataBase* Reader, std::chrono::milliseconds Timeout) {
  if (!Reader) return false;
  TNetSubChannel* sub = FindSubChannel(Reader->Session, Reader->Sub, Reader->Channel);
  return sub && sub->WaitOpening(Timeout) && sub->OpenRead(Reader);
}

void TStreamMgr::CloseSubChannel(TNetDVRDataBase* Reader) {
  if (!Reader) return;
  if (TNetSubChannel* sub = FindSubChannel(Reader->Session, Reader->Sub, Reader->Channel)) sub->CloseRead();
  Reader->StopPlay();
}

int TStreamMgr::PickOpenSubStream(TNetDVRDataBase* Reader) {
  if (!Reader) return -1;
  TNetSubChannel* main = FindSubChannel(Reader->Session, 0, Reader->Channel);
  if (!main) return -1;
  TNetSubChannel* sub = FindSubChannel(Reader->Session, 1, Reader->Channel);
  int choice = Reader->Sub & 1;
  if (main->ReadOpen) {
    choice = 0;
  } else if (sub && sub->ReadOpen) {
    choice = 1;
  }
  Reader->Sub = static_cast<uint8_t>(choice);
  return choice;
}

void TStreamMgr::ReleaseReader(TNetDVRDataBase* Reader) {
  if (!Reader) return;
  Reader->StopPlay();
  Reader->FreePlayer();
  if (open_thread_) {
    open_thread_->Enqueue(Reader, nullptr, false);
  } else {
    delete Reader;  // no thread of the manager can be using it
  }
}

void TStreamMgr::SetActive(bool On) {
  if (On == active_) return;
  if (On) {
    if (!open_thread_) {
      open_thread_ = std::make_unique<streammgr::TOpenThread>();
      open_thread_->SetFreeDelay(free_delay_);
      open_thread_->SetListedFreeFatal(listed_free_fatal_);
      open_thread_->OnOpened = [this](TNetSubChannel* s, TNetDVRDataBase* r, bool ok) {
        if (OnOpened) OnOpened(s, r, ok);
      };
    }
    if (!watchdog_) watchdog_ = std::make_unique<streammgr::TReConnectThread>(*this);
    active_ = true;
  } else {
    active_ = false;
    watchdog_.reset();
    open_thread_.reset();
  }
}

void TStreamMgr::SetPaused(bool On) {
  for (const auto& d : DeviceList())
    for (TNetDVRChannel* c : d->ChannelList()) c->Paused = On;
}

void TStreamMgr::SetFreeDelay(std::chrono::milliseconds Delay) {
  free_delay_ = Delay;
  if (open_thread_) open_thread_->SetFreeDelay(Delay);
}

void TStreamMgr::SetListedFreeFatal(bool On) {
  listed_free_fatal_ = On;
  if (open_thread_) open_thread_->SetListedFreeFatal(On);
}

size_t TStreamMgr::DeferredCount() {
  return open_thread_ ? open_thread_->DeferredCount() : 0;
}
