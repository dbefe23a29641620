/*
 * Loads and saves the definitions that tie a device alarm to its actions, and runs the engine
 * thread that carries them out. A reported alarm is queued under a short lock. The engine then
 * drains the queue, looks the alarm up by host, port, channel and type, marks the definition
 * active and fires it. The mark is cleared after firing, while its time stamp stays behind to hold
 * off repeats. The engine reads the task list without a lock and keeps raw pointers into it, so
 * the engine has to be stopped before tasks are added, loaded or cleared.
 */
#include "client/admin/AlarmClass.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "client/base/HomeLayout.h"
#include "client/base/PureAPI.h"
#include "client/core/XmlDataFile.h"
#include "client/sessions/AllDVRMgr.h"
#include "client/sessions/NetDVRCore.h"
#include "compat/export_guard.h"
#include "compat/paths.h"
#include "plugins/common/MakeCode.h"

// Indexed by TAlarmInType, so the order here must follow that enum, as must the descriptions
// below.
const char* const AlarmInTypeNames[4] = {"External Alarm", "Video Motion", "Video Lost", "Exception"};
const char* const AlarmInTypeDescs[4] = {"When an alarm is generated when the trigger probe",
                                         "When the video area is produced while moving", "When no video production",
                                         "When the device is abnormal, such as network connection"};
// Indexed by TAlarmAction: entry 3 is the sound, because aaPlayWav is 3.
const char* const AlarmActionNames[7] = {"Show Alarm Word", "Show Video", "Show EMap", "Play Aduio",
                                         "Make Record",     "Up to FTP",  "Send Mail"};

namespace {

// Sessions of this make have their alarms carried by a second session, see AlarmSession.
constexpr uint8_t kCompanionVendor = makecode::kHxv;
// How long a definition may stay active without being fired before ExpireStates gives it up.
constexpr int64_t kExpireMs = 10000;
// The pace of an engine that still has something active or sounding; a quiet one sleeps longer.
constexpr auto kCycle = std::chrono::milliseconds(10);

bool SameHost(const std::string& a, const std::string& b) {
  return corvel::SameName(a, b);
}

}  // namespace

int64_t SteadyAlarmClock() {
  using namespace std::chrono;
  // The added 1 keeps a reading in the clock's first millisecond from being 0, which the stamps
  // use for "none". Since only differences are compared, the shift has no other effect.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

// --- TAlarmIn, TAlarmOut ---

void TAlarmIn::Assign(const TAlarmIn& Source) {
  // Copies the settings and leaves Active, Stamp and State alone, so a copied definition doesn't
  // inherit a pending alarm or a running hold.
  IsAnd = Source.IsAnd;
  HoldSeconds = Source.HoldSeconds;
  Type = Source.Type;
}

bool TAlarmIn::HoldPassed(int64_t NowMs) const {
  // With HoldSeconds 5 and a stamp of 20000, an alarm at 24999 is refused and one at 25000 is
  // accepted.
  return Stamp == 0 || NowMs - Stamp >= int64_t{HoldSeconds} * 1000;
}

void TAlarmOut::Reset() {
  RecordCam = 0;
  EMap = ShowVideo = Speek = PlayWav = ShowWord = PrePoint = 0;
  AlarmOut = 0;
  PlayWavLen = 3;
  UpToFTP = SendMail = 0;
}

// Decides whether a definition is kept at all: LoadFromFile drops and SaveToFile skips one without
// an action. The AlarmOut mask, the Alert text and values such as PlayWavLen and CapImgCount don't
// count as actions.
bool TAlarmOut::HasAction() const {
  return EMap != 0 || PlayWav != 0 || RecordCam != 0 || ShowVideo != 0 || Speek != 0 || ShowWord != 0 ||
         PrePoint != 0 || SendMail != 0 || UpToFTP != 0;
}

void TAlarmOut::Assign(const TAlarmOut& Source) {
  RecordCam = Source.RecordCam;
  EMap = Source.EMap;
  ShowVideo = Source.ShowVideo;
  Speek = Source.Speek;
  PlayWav = Source.PlayWav;
  ShowWord = Source.ShowWord;
  PrePoint = Source.PrePoint;
  UpToFTP = Source.UpToFTP;
  SendMail = Source.SendMail;
  CapImgCount = Source.CapImgCount;
}

// --- TAlarmTask ---

TAlarmTask::TAlarmTask() : DeviceId(corvel::NewGuidText()) {}

// The pointer stays valid while more definitions are added, because the vector holds owning
// pointers and not the objects. It dies with ClearDefs or with the task.
TAlarmDef* TAlarmTask::NewDef() {
  std::lock_guard g(defs_lock_);
  defs_.push_back(std::make_unique<TAlarmDef>());
  return defs_.back().get();
}

void TAlarmTask::AddDef(std::unique_ptr<TAlarmDef> Def) {
  if (!Def) return;
  std::lock_guard g(defs_lock_);
  defs_.push_back(std::move(Def));
}

void TAlarmTask::ClearDefs() {
  std::vector<std::unique_ptr<TAlarmDef>> old;
  {
    std::lock_guard g(defs_lock_);
    // The old definitions are destroyed when the function returns, after the lock has been
    // released.
    old.swap(defs_);
  }
}

// With two definitions of one type the first wins, and an alarm never reaches the second. The lock
// covers the search but not the later use of the pointer, which relies on the definitions staying
// in place while the engine runs.
TAlarmDef* TAlarmTask::FindDefByType(uint8_t Type) const {
  std::lock_guard g(defs_lock_);
  for (const auto& d : defs_)
    if (d->In.Type == Type) return d.get();
  return nullptr;
}

int TAlarmTask::DefCount() const {
  // Empty hides the definitions from counting and indexing, though FindDefByType and AllDefs still
  // see them.
  if (Empty) return 0;
  std::lock_guard g(defs_lock_);
  return static_cast<int>(defs_.size());
}

TAlarmDef* TAlarmTask::DefAt(int Index) const {
  std::lock_guard g(defs_lock_);
  // Indexes stop at 255, so DefAt can return null for an index below DefCount. Callers have to
  // check the result.
  if (Index < 0 || Index > 255 || Index >= static_cast<int>(defs_.size()) || Empty) return nullptr;
  return defs_[Index].get();
}

// FireDef clears Active itself, so this catches definitions that FireAll didn't reach, for
// instance those of a task marked Empty.
bool TAlarmTask::ExpireStates(int64_t NowMs) {
  std::lock_guard g(defs_lock_);
  bool active = false;
  for (const auto& d : defs_) {
    // A stamp of 5000 is still active at 15000 and goes idle at 15001. Setting the stamp to 0 also
    // ends the hold, so the next alarm is accepted at once.
    if (d->In.Active && NowMs - d->In.Stamp > kExpireMs) {
      d->In.Active = false;
      d->In.Stamp = 0;
    }
    active = active || d->In.Active;
  }
  return active;
}

std::vector<TAlarmDef*> TAlarmTask::AllDefs() const {
  std::lock_guard g(defs_lock_);
  std::vector<TAlarmDef*> out;
  for (const auto& d : defs_) out.push_back(d.get());
  return out;
}

// --- TAlarmTaskMgr ---

TAlarmTaskMgr::TAlarmTaskMgr(TDVRMgr* DVRMgr, std::filesystem::path File)
    : SoundFolder(compat::ProgramDir()),
      dvr_mgr_(DVRMgr),
      file_(File.empty() ? corvel::HomePath(corvel::THomeFile::AlarmDef) : std::move(File)) {}

TAlarmTaskMgr::~TAlarmTaskMgr() {
  // The engine thread reads the tasks and the clock of this object, so it must have ended before
  // either goes away.
  StopEngine();
  Clear();
}

TAlarmTask* TAlarmTaskMgr::AddTask() {
  tasks_.push_back(std::make_unique<TAlarmTask>());
  return tasks_.back().get();
}

void TAlarmTaskMgr::Clear() {
  // A running engine's device list points at these tasks, so the engine must be off here.
  tasks_.clear();
}

// The host has to match exactly, including case, unlike the grouping in GetHosts and DeviceList.
TAlarmTask* TAlarmTaskMgr::FindTask(const std::string& Host, uint16_t Port, uint8_t AlarmChannel) const {
  for (const auto& t : tasks_)
    if (t->AlarmChannel == AlarmChannel && t->Host == Host && t->Port == Port) return t.get();
  return nullptr;
}

TAlarmDef* TAlarmTaskMgr::FindDef(const std::string& Host, uint16_t Port, uint8_t AlarmChannel,
                                  uint8_t AlarmType) const {
  TAlarmTask* task = FindTask(Host, Port, AlarmChannel);
  return task != nullptr ? task->FindDefByType(AlarmType) : nullptr;
}

bool TAlarmTaskMgr::CopyTask(TAlarmTask* Source, TAlarmTask* Target) {
  if (Source == nullptr || Target == nullptr) return false;
  // Clearing the target comes first, so Source and Target must be different tasks.
  Target->ClearDefs();
  const int n = Source->DefCount();
  for (int i = 0; i < n; ++i) {
    const TAlarmDef* from = Source->DefAt(i);
    // DefAt gives null past index 255, which ends the copy there.
    if (from == nullptr) break;
    TAlarmDef* to = Target->NewDef();
    to->In.Assign(from->In);
    to->Out.Assign(from->Out);
  }
  return true;
}

int TAlarmTaskMgr::GetHosts(std::vector<std::pair<std::string, TAlarmTask*>>& List) const {
  List.clear();
  for (const auto& t : tasks_) {
    // The port isn't compared: two devices behind one host on different ports give one entry, with
    // the task that came first.
    const bool seen = std::any_of(List.begin(), List.end(), [&](const auto& e) { return SameHost(e.first, t->Host); });
    if (!seen) List.emplace_back(t->Host, t.get());
  }
  return static_cast<int>(List.size());
}

bool TAlarmTaskMgr::LoadFromFile() {
  // The old tasks go before the file is read, so a missing or damaged file leaves an empty list
  // and not the previous one.
  Clear();
  corvel::XmlDataFile file(file_);
  last_load_ = file.Load();
  if (last_load_ != corvel::XmlLoadResult::kLoaded) return true;
  using corvel::FindAttr;
  using corvel::ReadAttrInt;
  // Keeps the low 8 bits: 255 stays 255, while 256 becomes 0. A missing attribute reads as 0.
  auto byte = [](pugi::xml_node n, const char* name) { return static_cast<uint8_t>(ReadAttrInt(n, name, 0) & 0xFF); };
  for (pugi::xml_node e = file.Root().first_child(); e; e = e.next_sibling()) {
    if (e.type() != pugi::node_element) continue;
    TAlarmTask* task = AddTask();
    // Drops the leading underscore that SaveToFile puts before the id.
    task->DeviceId = std::string(e.name()).substr(1, 32);
    task->Host = corvel::ReadAttrText(e, "HOST");
    task->Port = static_cast<uint16_t>(ReadAttrInt(e, "PORT", 8000) & 0xFFFF);
    task->AlarmChannel = byte(e, "ALARMCH");
    for (pugi::xml_node d = e.first_child(); d; d = d.next_sibling()) {
      if (d.type() != pugi::node_element) continue;
      auto def = std::make_unique<TAlarmDef>();
      // Searches all levels below the definition's element, not just its direct children, and
      // takes the first match.
      auto find = [&](const char* name) {
        return d.find_node(
            [&](pugi::xml_node n) { return n.type() == pugi::node_element && corvel::SameName(n.name(), name); });
      };
      if (pugi::xml_node in = find("IN")) {
        def->In.Type = byte(in, "Type");
        def->In.IsAnd = ReadAttrInt(in, "IsAnd", 0) == 1;
      }
      if (pugi::xml_node out = find("OUT")) {
        TAlarmOut& o = def->Out;
        o.Type = byte(out, "Type");
        o.ShowWord = byte(out, "ShowWord");
        o.PlayWav = byte(out, "PlayWav");
        o.PlayWavLen = byte(out, "PlayWavLen");
        // Older files wrote the mask as a real number; an integer reads, anything else is 0.
        int64_t mask = 0;
        if (!corvel::ParseDecimal(corvel::ReadAttrText(out, "AlarmOut"), &mask)) mask = 0;
        o.AlarmOut = static_cast<uint32_t>(mask);
        o.EMap = byte(out, "EMap");
        o.ShowVideo = byte(out, "ShowVideo");
        o.PrePoint = byte(out, "PrePoint");
        o.Speek = byte(out, "Speek");
        o.RecordCam = static_cast<int32_t>(ReadAttrInt(out, "RecordCam", 0));
        o.UpToFTP = byte(out, "UpToFTP");
        o.SendMail = byte(out, "SendMail");
        o.CapImgCount = byte(out, "CapImgCount");
      }
      // A task whose definitions are all dropped here still stays in the list, with a count of 0.
      if (!def->Out.IsEmpty()) task->AddDef(std::move(def));
    }
  }
  return true;
}

bool TAlarmTaskMgr::SaveToFile(std::string* Error) {
  corvel::XmlDataFile file(file_);
  file.Reset("注意，不能自行修改内容！", 1);
  pugi::xml_node root = file.Root();
  using corvel::AppendAttr;
  using corvel::AppendAttrInt;
  for (const auto& t : tasks_) {
    if (t->DefCount() <= 0) continue;
    // An XML name can't begin with a digit, as a GUID may, hence the underscore.
    pugi::xml_node e = root.append_child(("_" + t->DeviceId).c_str());
    AppendAttr(e, "HOST", t->Host);
    AppendAttrInt(e, "PORT", t->Port);
    AppendAttrInt(e, "ALARMCH", t->AlarmChannel);
    bool any = false;
    const std::vector<TAlarmDef*> defs = t->AllDefs();
    for (size_t i = 0; i < defs.size(); ++i) {
      const TAlarmDef& def = *defs[i];
      if (!def.Out.HasAction()) continue;
      any = true;
      // Numbered by position in the task, so skipped definitions leave gaps: if the second of
      // three has no action, A1 and A3 are written. Loading ignores these names.
      pugi::xml_node a = e.append_child(("A" + std::to_string(i + 1)).c_str());
      pugi::xml_node in = a.append_child("IN");
      AppendAttrInt(in, "Type", def.In.Type);
      AppendAttrInt(in, "IsAnd", def.In.IsAnd ? 1 : 0);
      pugi::xml_node out = a.append_child("OUT");
      const TAlarmOut& o = def.Out;
      AppendAttrInt(out, "Type", o.Type);
      AppendAttrInt(out, "ShowWord", o.ShowWord);
      AppendAttrInt(out, "PlayWav", o.PlayWav);
      AppendAttrInt(out, "PlayWavLen", o.PlayWavLen);
      AppendAttrInt(out, "AlarmOut", o.AlarmOut);
      AppendAttrInt(out, "EMap", o.EMap);
      AppendAttrInt(out, "ShowVideo", o.ShowVideo);
      AppendAttrInt(out, "PrePoint", o.PrePoint);
      AppendAttrInt(out, "Speek", o.Speek);
      AppendAttrInt(out, "RecordCam", o.RecordCam);
      AppendAttrInt(out, "UpToFTP", o.UpToFTP);
      AppendAttrInt(out, "SendMail", o.SendMail);
      AppendAttr(out, "Alert", o.Alert);
      AppendAttrInt(out, "CapimgCount", o.CapImgCount);
    }
    // From here on DefCount reports 0 for a task where nothing acts, so the engine neither fires
    // it nor arms a device for it. The flag is written without a lock, which is one more reason to
    // have the engine off.
    t->Empty = !any;
  }
  std::error_code ec;
  // An error here is dropped on purpose of the result below: the caller learns the outcome from
  // Save.
  std::filesystem::create_directories(file_.parent_path(), ec);
  return file.Save(Error);
}

void TAlarmTaskMgr::SetActive(bool On) {
  // Asking for the present state does nothing, so applying a changed task list takes a switch off
  // and then on.
  if (On == active_) return;
  active_ = On;
  // Must come before engine_lock_ is taken below, because StopEngine takes the same non-recursive
  // lock.
  StopEngine();
  if (!On) return;
  // Created unstarted, so both events are bound before the first cycle can fire anything.
  auto engine = std::make_unique<TAlarmThread>(this, dvr_mgr_, false);
  std::lock_guard g(engine_lock_);
  engine->SetOnAlarm(on_alarm_);
  engine->SetOnAlarmAction(on_alarm_action_);
  engine_ = std::move(engine);
  engine_->Start();
}

void TAlarmTaskMgr::StopEngine() {
  std::unique_ptr<TAlarmThread> engine;
  {
    std::lock_guard g(engine_lock_);
    // From this point AddAlarm finds no engine and drops its alarm, even while the old thread is
    // still finishing.
    engine.swap(engine_);
  }
  engine.reset();  // terminates and waits, outside the lock: AddAlarm never waits for it
}

bool TAlarmTaskMgr::ExpireStates(int64_t NowMs) {
  bool active = false;
  // The call stands before the "||" so that it runs for each task; the other way round, one active
  // task would keep the later ones from expiring.
  for (const auto& t : tasks_) active = t->ExpireStates(NowMs) || active;
  return active;
}

void TAlarmTaskMgr::AddAlarm(uint8_t AlarmType, const std::string& Host, uint16_t Port, uint8_t Channel,
                             uint8_t State) {
  // Held during the call, so StopEngine can't take the engine away and destroy it halfway.
  std::lock_guard g(engine_lock_);
  if (engine_) engine_->AddAlarm(AlarmType, Host, Port, Channel, State);
}

uint64_t TAlarmTaskMgr::CycleCount() {
  std::lock_guard g(engine_lock_);
  return engine_ ? engine_->Cycles.load() : 0;
}

void TAlarmTaskMgr::SetOnAlarm(TAlarmEvent Event) {
  std::lock_guard g(engine_lock_);
  on_alarm_ = std::move(Event);
  if (engine_) engine_->SetOnAlarm(on_alarm_);
}

void TAlarmTaskMgr::SetOnAlarmAction(TAlarmActionEvent Event) {
  std::lock_guard g(engine_lock_);
  on_alarm_action_ = std::move(Event);
  if (engine_) engine_->SetOnAlarmAction(on_alarm_action_);
}

// --- TAlarmThread ---

TAlarmThread::TAlarmThread(TAlarmTaskMgr* TaskMgr, TDVRMgr* DVRMgr, bool StartNow)
    : task_mgr_(TaskMgr), dvr_mgr_(DVRMgr) {
  if (StartNow) Start();
}

TAlarmThread::~TAlarmThread() {
  Terminate();
  WaitFor();
}

void TAlarmThread::Start() {
  // A second call while the thread exists does nothing.
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TAlarmThread::AddAlarm(uint8_t AlarmType, const std::string& Host, uint16_t Port, uint8_t Channel, uint8_t State) {
  TAlarmItem item{AlarmType, State, Host, Port, Channel};
  {
    std::lock_guard g(queue_lock_);
    queue_.push_back(std::move(item));
  }
  // Set after the push and cleared by the engine before it drains: either the drain takes this
  // item or the engine's next wait sees the flag, so no item waits for a quiet engine's timer.
  bool sleeping = false;
  {
    std::lock_guard g(wait_lock_);
    queued_ = true;
    sleeping = sleeping_;
  }
  if (sleeping) wake_.notify_one();  // a busy engine comes by within 10 ms anyway
}

void TAlarmThread::Terminate() {
  {
    // Setting the flag under the lock keeps it from falling between the engine's check and its
    // sleep, where the notification would be lost.
    std::lock_guard g(wait_lock_);
    terminated_ = true;
  }
  wake_.notify_all();
}

void TAlarmThread::WaitFor() {
  // A thread can't join itself, so the call returns at once on the engine's own thread. The engine
  // therefore has to be destroyed from another thread: destroying a std::thread that is still
  // joinable ends the program.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TAlarmThread::SetOnAlarm(TAlarmEvent Event) {
  std::lock_guard g(events_lock_);
  on_alarm_ = std::move(Event);
}

void TAlarmThread::SetOnAlarmAction(TAlarmActionEvent Event) {
  std::lock_guard g(events_lock_);
  on_alarm_action_ = std::move(Event);
}

void TAlarmThread::Execute() {
  using Steady = std::chrono::steady_clock;
  // Read once per engine. The lower bound of 1 keeps a zero or negative setting from turning the
  // quiet wait into a busy loop.
  const auto quiet_listen = std::chrono::milliseconds(std::max(1, task_mgr_->QuietListenMs));
  auto listened = Steady::now();
  bool listen = true;
  for (;;) {
    compat::GuardBoundary("admin: an alarm engine cycle", [&] { Cycle(listen); });
    if (listen) listened = Steady::now();
    std::unique_lock l(wait_lock_);
    if (quiet_) {
      // Nothing to fire or expire: sleep until an alarm comes or the devices are due again.
      sleeping_ = true;
      // The deadline counts from the last listening pass, not from now, so alarms don't push it
      // back. With 1000 ms and an alarm after 300, the engine drains the queue and then sleeps for
      // the remaining 700.
      wake_.wait_until(l, listened + quiet_listen, [this] { return terminated_ || queued_; });
      sleeping_ = false;
    } else {
      // A queued alarm doesn't end this wait; the next cycle collects it.
      wake_.wait_for(l, kCycle, [this] { return terminated_; });
    }
    if (terminated_) break;
    queued_ = false;
    // A quiet cycle woken by an alarm leaves the devices to their cadence, so a flood of alarms
    // nothing is defined for costs a drain each, not a pass over every device.
    listen = !quiet_ || Steady::now() - listened >= quiet_listen;
  }
  // Runs on the engine thread before it ends, so whoever joins it finds this pass finished.
  compat::GuardBoundary("admin: the alarm engine stopping every listen", [&] { StopAllListening(); });
}

void TAlarmThread::RunCycle() {
  Cycle(true);
}

void TAlarmThread::Cycle(bool Listen) {
  const bool woke = DrainQueue();
  // An engine starts with quiet_ false, so its first cycle does the full work. Later, a quiet one
  // does so again once the queue has made a definition active.
  if (!quiet_ || woke) {
    // Firing precedes expiry, so a definition activated by this cycle's drain gets its actions
    // before its age is looked at.
    const bool sounding = FireAll();
    KeepListening();
    const bool active = task_mgr_->ExpireStates(task_mgr_->Clock());
    quiet_ = !sounding && !active;
  } else if (Listen) {
    KeepListening();
  }
  ++Cycles;
}

bool TAlarmThread::DrainQueue() {
  std::vector<TAlarmItem> items;
  {
    std::lock_guard g(queue_lock_);
    // The swap keeps the lock short: reporting threads don't wait for the lookups below.
    items.swap(queue_);
  }
  if (items.empty()) return false;
  bool woke = false;
  const int64_t now = task_mgr_->Clock();
  for (const TAlarmItem& item : items) {
    TAlarmDef* def = task_mgr_->FindDef(item.Host, item.Port, item.Channel, item.AlarmType);
    // A refused alarm doesn't renew the stamp, so a steady stream keeps firing at the hold's pace.
    // With a hold of 5 s and an alarm each second from 20 s on, those at 20, 25 and 30 s are
    // accepted. In one batch, repeats are stopped by Active.
    if (def == nullptr || def->In.Active || !def->In.HoldPassed(now)) continue;
    def->In.Stamp = now;
    def->In.Active = true;
    def->In.State = item.State;
    woke = true;
  }
  return woke;
}

bool TAlarmThread::FireAll() {
  TAlarmEvent on_alarm;
  TAlarmActionEvent on_action;
  {
    std::lock_guard g(events_lock_);
    // Works on copies, so the lock is free while handlers run and a handler may itself bind a new
    // one.
    on_alarm = on_alarm_;
    on_action = on_alarm_action_;
  }
  const int64_t now = task_mgr_->Clock();
  bool sounding = false;
  for (const auto& task : task_mgr_->Tasks()) {
    const int n = task->DefCount();
    for (int i = 0; i < n; ++i) {
      TAlarmDef* def = task->DefAt(i);
      if (def == nullptr) continue;
      FireDef(*task, *def, now, on_alarm, on_action);
      // A sound with LastTime set still has to be ended, so it keeps the engine out of the quiet
      // state.
      sounding = sounding || def->Out.Sound.LastTime != 0;
    }
  }
  return sounding;
}

void TAlarmThread::FireDef(const TAlarmTask& Task, TAlarmDef& Def, int64_t NowMs, const TAlarmEvent& OnAlarm,
                           const TAlarmActionEvent& OnAction) {
  TAlarmOut& out = Def.Out;
  if (!Def.In.Active) {
    // The tail counts from the latest alarm: with PlayWavLen 3 and LastTime 50000, the sound is
    // stopped by the first cycle after 53000.
    if (out.PlayWav != 0 && out.Sound.LastTime != 0 && NowMs - out.Sound.LastTime > int64_t{out.PlayWavLen} * 1000)
      out.Sound.SetActive(false);
    return;
  }
  bool fired = false;
  if (out.PlayWav != 0) {
    // A sound that is already playing isn't restarted; a new alarm just moves LastTime and so
    // lengthens it.
    if (!out.Sound.Playing) {
      out.Sound.FileName = SoundFile(out.PlayWav).string();
      out.Sound.SetActive(true);
    }
    if (out.Sound.StartTime == 0) out.Sound.StartTime = NowMs;
    out.Sound.LastTime = NowMs;
    fired = true;
  }
  if (OnAction) {
    auto act = [&](bool on, uint8_t action, uint8_t channel, int extra) {
      // Runs an action if its setting is on and notes that something fired, which the general
      // event below depends on.
      if (!on) return;
      OnAction(action, Task.Host, Task.Port, channel, Def.In.Type, extra);
      fired = true;
    };
    act(out.EMap != 0, aaShowEMap, Task.AlarmChannel, 0);
    act(out.ShowVideo != 0, aaShowVideo, Task.AlarmChannel, out.CapImgCount);
    // RecordCam counts from 1 and channels from 0, so camera 3 is passed as channel 2. The other
    // actions pass the task's own alarm channel.
    act(out.RecordCam != 0, aaRecord, static_cast<uint8_t>(out.RecordCam - 1), 0);
    act(out.ShowWord != 0, aaShowWord, Task.AlarmChannel, 0);
    act(out.UpToFTP != 0, aaUpToFTP, Task.AlarmChannel, 0);
    act(out.SendMail != 0, aaSendMail, Task.AlarmChannel, 0);
  }
  // Comes after the actions and is left out when none ran. Without an action handler, a sound
  // alone can bring it about.
  if (fired && OnAlarm) OnAlarm(Def.In.Type, Task.Host, Task.Port, Task.AlarmChannel, Def.In.State);
  // One accepted alarm fires once. Stamp is kept, since HoldPassed measures the hold from it.
  Def.In.Active = false;
}

std::vector<TAlarmThread::Device>& TAlarmThread::DeviceList() {
  const auto& tasks = task_mgr_->Tasks();
  // The count starts at SIZE_MAX, so the first call builds the list. A change that leaves the
  // count equal isn't noticed here, but each switch-on creates a new engine with a fresh list.
  if (devices_tasks_ == tasks.size()) return devices_;
  // The (host, port) pairs of the task list, in the order of their first task.
  devices_.clear();
  for (const auto& t : tasks) {
    // Channels of one device fall together: two tasks for channels 0 and 1 of one host and port,
    // plus one for another host, give two devices, the first with two tasks.
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) {
      return d.First->Port == t->Port && SameHost(d.First->Host, t->Host);
    });
    if (it == devices_.end()) {
      devices_.push_back(Device{t.get(), {t.get()}, {}});
    } else {
      it->Tasks.push_back(t.get());
    }
  }
  devices_tasks_ = tasks.size();
  return devices_;
}

std::shared_ptr<TNetDVRBase> TAlarmThread::DeviceSession(Device& D) {
  TSessionPtr s = D.Session.lock();
  // The weak pointer doesn't keep a dropped session alive. One that was removed or now points to
  // another host or port is looked up again.
  if (s && !s->Removed && s->Port == D.First->Port && s->Host == D.First->Host) return s;
  s = dvr_mgr_->FindDevice(D.First->Host, D.First->Port);
  D.Session = s;
  return s;
}

void TAlarmThread::KeepListening() {
  if (dvr_mgr_ == nullptr) return;
  for (Device& d : DeviceList()) {
    // A device is armed when any of its tasks has definitions.
    int n = 0;
    // Summed over all channels, so one defined channel is enough to arm the device, and it is
    // disarmed when the last has none.
    for (const TAlarmTask* t : d.Tasks) n += t->DefCount();
    TSessionPtr session = DeviceSession(d);
    if (!session) continue;
    session = AlarmSession(session);
    if (!session) continue;
    // Comparing with AlarmArmed limits the calls to changes of state, although this runs in each
    // busy cycle.
    if (n >= 1 && !session->AlarmArmed) {
      session->StartAlarm();  // a failure is tried again in the next cycle
    } else if (n < 1 && session->AlarmArmed) {
      session->StopAlarm();
    }
  }
}

void TAlarmThread::StopAllListening() {
  if (dvr_mgr_ == nullptr) return;
  for (Device& d : DeviceList()) {
    TSessionPtr session = DeviceSession(d);
    // Looks for an existing companion and doesn't call AlarmSession, which would create one just
    // to stop it.
    if (session && session->Vendor == kCompanionVendor) session = dvr_mgr_->FindCompanion(session.get());
    if (session && session->AlarmArmed) session->StopAlarm();
  }
}

std::shared_ptr<TNetDVRBase> TAlarmThread::AlarmSession(const std::shared_ptr<TNetDVRBase>& Session) {
  if (Session->Vendor != kCompanionVendor) return Session;
  // Later cycles find the companion here, so it is created once and then reused.
  if (TSessionPtr companion = dvr_mgr_->FindCompanion(Session.get())) return companion;
  // Filled in before the manager's list shows it, so no other thread sees it half made. Only
  // this thread makes companions, so a device gets one.
  return dvr_mgr_->CreateDevice(kCompanionVendor, 1, [&](TNetDVRBase& c) {
    // The companion logs in as the original session does and shares its alarm handler, so its
    // alarms arrive by the same path.
    c.SetHost(Session->Host);
    c.Port = Session->Port;
    c.UserName = Session->UserName;
    c.Password = Session->Password;
    c.UseDataCallback = true;
    c.OnAlarm = Session->OnAlarm;
    c.IsCompanion = 1;
    c.Vendor = kCompanionVendor;
  });
}

std::filesystem::path TAlarmThread::SoundFile(int Number) const {
  const std::filesystem::path folder = task_mgr_->SoundFolder / "alarmwave";
  const std::string name = std::to_string(Number) + ".wav";
  std::error_code ec;
  // With the error code, a missing folder gives an empty listing and no exception, and the plain
  // path below is returned.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (corvel::SameName(entry.path().filename().string(), name)) return entry.path();
  // This file may not exist; the path is handed back unchecked.
  return folder / name;
}
