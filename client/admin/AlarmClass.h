#pragma once
// The alarm linkage engine: the definitions of what a device alarm sets off (AlarmDef.xml in
// data/ of the data home), and the engine thread that matches reported alarms against them.
//
// Threads and locks:
// - TAlarmTaskMgr::AddAlarm (or TAlarmThread::AddAlarm) is callable from any thread, the SDK
//   callback threads first: it takes only the manager's engine lock and the queue lock, briefly.
// - Everything else of an engine runs on its thread: each cycle drains the queue, fires the
//   active definitions, keeps the alarm channels of the armed devices open and expires stale
//   states, then waits 10 ms (a stop ends the wait at once). A quiet engine (nothing active,
//   queued or sounding) waits instead until AddAlarm or a stop wakes it, or QuietListenMs pass:
//   it then only keeps the devices listening, so an idle engine wakes once a QuietListenMs and
//   an alarm is taken at once. A reload switches the engine off and on, so it starts with a
//   cycle.
// - The task list has no lock: the owner switches the engine off (which waits for its thread)
//   before it changes the list. A task's Defs are guarded by its own lock.
// - OnAlarm and OnAlarmAction run on the engine thread; they are read at each cycle (guarded by
//   the events lock), so binding them after the start takes effect in the next cycle. Handlers
//   must post their work and return; the engine does nothing else meanwhile, and its owner waits
//   for it when it switches it off.
//
// Hold, expiry and the sound tail run on a monotonic clock in milliseconds (a test sets its
// own), so a wall clock set back or forward changes nothing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/admin/asAlarmDevice.h"
#include "client/core/XmlDataFile.h"

class TDVRMgr;
class TNetDVRBase;

enum TAlarmInType : uint8_t {
  aiExternal = 0,
  aiMotion = 1,
  aiVideoLost = 2,
  aiException = 3,
};

enum TAlarmAction : uint8_t {
  aaShowWord = 0,
  aaShowVideo = 1,
  aaShowEMap = 2,
  aaPlayWav = 3,
  aaRecord = 4,
  aaUpToFTP = 5,
  aaSendMail = 6,
};

// Names and descriptions of the input types and of the actions (shown through TranslateText).
extern const char* const AlarmInTypeNames[4];
extern const char* const AlarmInTypeDescs[4];
extern const char* const AlarmActionNames[7];

// The engine's monotonic clock in milliseconds; never 0 (0 means "none" in the stamps).
using TAlarmClock = std::function<int64_t()>;
int64_t SteadyAlarmClock();

struct TAlarmItem {
  uint8_t AlarmType = 0;
  uint8_t State = 0;
  std::string Host;
  uint16_t Port = 0;
  uint8_t Channel = 0;
};

class TAlarmIn {
 public:
  void Assign(const TAlarmIn& Source);
  // True when no alarm was accepted yet or HoldSeconds have passed since the last one.
  bool HoldPassed(int64_t NowMs) const;

  bool IsAnd = false;
  uint8_t HoldSeconds = 5;
  uint8_t Type = 0;
  bool Active = false;
  int64_t Stamp = 0;  // clock ms of the last accepted alarm; 0 = none
  uint8_t State = 0;
};

class TAlarmOut {
 public:
  TAlarmOut() { Reset(); }
  void Reset();
  bool HasAction() const;
  bool IsEmpty() const { return !HasAction(); }
  void Assign(const TAlarmOut& Source);

  int32_t RecordCam = 0;  // camera from 1; 0 = none
  uint8_t EMap = 0;
  uint8_t ShowVideo = 0;
  uint8_t Speek = 0;
  uint8_t PlayWav = 0;  // sound 1..15; 0 = none
  uint8_t ShowWord = 0;
  uint8_t PrePoint = 0;
  uint32_t AlarmOut = 0;
  std::string Alert;
  uint8_t Type = 0;
  TPlayWav Sound;
  uint8_t PlayWavLen = 3;
  uint8_t UpToFTP = 0;
  uint8_t SendMail = 0;
  uint8_t CapImgCount = 0;
};

struct TAlarmDef {
  TAlarmIn In;
  TAlarmOut Out;
};

class TAlarmTask {
 public:
  TAlarmTask();
  TAlarmDef* NewDef();
  void AddDef(std::unique_ptr<TAlarmDef> Def);
  void ClearDefs();
  TAlarmDef* FindDefByType(uint8_t Type) const;
  int DefCount() const;
  TAlarmDef* DefAt(int Index) const;
  // Definitions still active 10 s after their stamp go idle; true when one is still active.
  bool ExpireStates(int64_t NowMs);
  // Every definition's pointer, in order (whatever Empty says).
  std::vector<TAlarmDef*> AllDefs() const;

  std::string Host;
  uint16_t Port = 8000;
  uint8_t AlarmChannel = 0;
  std::string DeviceId;
  bool Empty = false;

 private:
  mutable std::mutex defs_lock_;
  std::vector<std::unique_ptr<TAlarmDef>> defs_;  // guarded by defs_lock_
};

class TAlarmThread;

// (action, host, port, channel, alarm type, extra)
using TAlarmActionEvent = std::function<void(uint8_t, const std::string&, uint16_t, uint8_t, uint8_t, int)>;
// (alarm type, host, port, channel, state)
using TAlarmEvent = std::function<void(uint8_t, const std::string&, uint16_t, uint8_t, uint8_t)>;

class TAlarmTaskMgr {
 public:
  // DVRMgr may be null (no sessions: nothing is armed).
  explicit TAlarmTaskMgr(TDVRMgr* DVRMgr, std::filesystem::path File = {});
  ~TAlarmTaskMgr();
  TAlarmTaskMgr(const TAlarmTaskMgr&) = delete;
  TAlarmTaskMgr& operator=(const TAlarmTaskMgr&) = delete;

  TAlarmTask* AddTask();
  void Clear();
  TAlarmTask* FindTask(const std::string& Host, uint16_t Port, uint8_t AlarmChannel) const;
  TAlarmDef* FindDef(const std::string& Host, uint16_t Port, uint8_t AlarmChannel, uint8_t AlarmType) const;
  static bool CopyTask(TAlarmTask* Source, TAlarmTask* Target);
  // The distinct hosts (without regard to case), in the order of their first task.
  int GetHosts(std::vector<std::pair<std::string, TAlarmTask*>>& List) const;
  const std::vector<std::unique_ptr<TAlarmTask>>& Tasks() const { return tasks_; }

  // A missing or damaged file gives no tasks (true; LastLoad says which). Save replaces the file
  // only once the new one is complete; false (with *Error) keeps the old one.
  bool LoadFromFile();
  corvel::XmlLoadResult LastLoad() const { return last_load_; }
  bool SaveToFile(std::string* Error = nullptr);
  const std::filesystem::path& File() const { return file_; }

  void SetActive(bool On);
  bool Active() const { return active_; }
  void StopEngine();
  // True when a definition is still active afterwards.
  bool ExpireStates(int64_t NowMs);
  // Queues an alarm on the running engine; dropped when it is off. Any thread.
  void AddAlarm(uint8_t AlarmType, const std::string& Host, uint16_t Port, uint8_t Channel, uint8_t State);
  // Cycles the running engine has finished since it started; 0 while the engine is off. Any
  // thread (a test waits on it instead of on elapsed time).
  uint64_t CycleCount();
  // The events of the engines this manager starts (copied into each at its start and on change).
  void SetOnAlarm(TAlarmEvent Event);
  void SetOnAlarmAction(TAlarmActionEvent Event);

  // Set before the engine starts.
  TAlarmClock Clock = SteadyAlarmClock;
  // How often a quiet engine keeps the devices listening (opens an alarm channel a device lost,
  // closes one nothing needs): its only wake-up while no alarm comes.
  int QuietListenMs = 1000;
  // The folder of alarmwave/ (the program folder unless a test says otherwise).
  std::filesystem::path SoundFolder;
  TDVRMgr* DVRMgr() const { return dvr_mgr_; }

 private:
  TDVRMgr* dvr_mgr_;
  std::filesystem::path file_;
  corvel::XmlLoadResult last_load_ = corvel::XmlLoadResult::kMissing;
  std::vector<std::unique_ptr<TAlarmTask>> tasks_;  // owner's thread only (engine off to change)
  bool active_ = false;                             // owner's thread only
  std::mutex engine_lock_;
  std::unique_ptr<TAlarmThread> engine_;  // guarded by engine_lock_ (for AddAlarm)
  TAlarmEvent on_alarm_;                  // guarded by engine_lock_
  TAlarmActionEvent on_alarm_action_;     // guarded by engine_lock_
};

class TAlarmThread {
 public:
  // Start false leaves the thread unstarted: a test runs the cycles itself with RunCycle.
  TAlarmThread(TAlarmTaskMgr* TaskMgr, TDVRMgr* DVRMgr, bool Start = true);
  ~TAlarmThread();  // Terminate and wait
  TAlarmThread(const TAlarmThread&) = delete;
  TAlarmThread& operator=(const TAlarmThread&) = delete;

  void Start();
  void AddAlarm(uint8_t AlarmType, const std::string& Host, uint16_t Port, uint8_t Channel, uint8_t State);
  void Terminate();
  void WaitFor();
  void SetOnAlarm(TAlarmEvent Event);
  void SetOnAlarmAction(TAlarmActionEvent Event);

  // One cycle: DrainQueue, FireAll, KeepListening, the manager's ExpireStates. While no
  // definition is active and no sound plays, and the queue brought nothing, a cycle only keeps
  // the devices listening: FireAll and ExpireStates would find nothing to do. The running
  // engine's quiet cycles woken by an alarm leave KeepListening to the QuietListenMs cadence.
  void RunCycle();
  // True when an alarm made a definition active.
  bool DrainQueue();
  // True when a sound still plays (or waits for its tail to end) afterwards.
  bool FireAll();
  void KeepListening();
  void StopAllListening();
  // The session that carries the alarms of a device: its companion for make 10 (made once).
  std::shared_ptr<TNetDVRBase> AlarmSession(const std::shared_ptr<TNetDVRBase>& Session);
  // alarmwave/<n>.wav of the sound folder, found without regard to case.
  std::filesystem::path SoundFile(int Number) const;

  std::atomic<uint64_t> Cycles{0};

 private:
  void Execute();
  // RunCycle; Listen false leaves KeepListening out of a quiet cycle.
  void Cycle(bool Listen);
  void FireDef(const TAlarmTask& Task, TAlarmDef& Def, int64_t NowMs, const TAlarmEvent& OnAlarm,
               const TAlarmActionEvent& OnAction);

  // One device of the task list: its tasks (definitions summed each cycle) and the session last
  // found for it, kept while it stays in use (not removed, same host and port) so a cycle does
  // not search the manager's list for every device.
  struct Device {
    const TAlarmTask* First = nullptr;
    std::vector<const TAlarmTask*> Tasks;
    std::weak_ptr<TNetDVRBase> Session;
  };
  // The devices of the task list, made again when its length changes (the owner switches the
  // engine off before it changes the list, so a running engine sees one list). Engine thread.
  std::vector<Device>& DeviceList();
  std::shared_ptr<TNetDVRBase> DeviceSession(Device& D);

  TAlarmTaskMgr* task_mgr_;
  TDVRMgr* dvr_mgr_;
  std::vector<Device> devices_;      // engine thread only
  bool quiet_ = false;               // engine thread only: nothing active, no sound
  size_t devices_tasks_ = SIZE_MAX;  // the task count devices_ was made from
  std::mutex queue_lock_;
  std::vector<TAlarmItem> queue_;  // guarded by queue_lock_
  std::mutex events_lock_;
  TAlarmEvent on_alarm_;               // guarded by events_lock_
  TAlarmActionEvent on_alarm_action_;  // guarded by events_lock_
  std::mutex wait_lock_;
  std::condition_variable wake_;
  bool terminated_ = false;  // guarded by wait_lock_
  bool queued_ = false;      // guarded by wait_lock_: AddAlarm queued since the last drain
  bool sleeping_ = false;    // guarded by wait_lock_: in the quiet wait, which AddAlarm ends
  std::thread thread_;
};
