// Windows, messages and the message loop.
//
// A handle is (pid << 32) | local id; local ids count up from 1 and are never reused in a
// process. Windows of this process live in one table. A message for another process travels as
// one 32-byte datagram to that process's socket, <RuntimeDir>/msg-<pid>.sock, which a process
// opens (with a receiver thread) when it creates its first window. Named windows are listed in
// <RuntimeDir>/windows/<name>, one file per name holding the handle and the owner's start time,
// so a name left behind by a process that died is recognised as stale; <RuntimeDir>/msg-<pid>.start
// holds the start time of the process that opened the socket, for the same check by IsWindow.
//
// A window reaches its dispatcher through the dispatcher's Link, never by a bare pointer: the
// dispatcher cuts the link (under its lock, exclusively) before it goes, and every Dispatch or
// IsOwnerThread through it runs under the same lock shared, so none can reach a destroyed one.
// Lock order: Window::lock, then Link::lock, then the dispatcher's own queue lock; Retire holds
// Link::lock alone.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "compat/ascii.h"
#include "compat/atomicfile.h"
#include "compat/bytes.h"
#include "compat/debug.h"
#include "compat/message.h"
#include "compat/paths.h"

namespace compat {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

uint64_t HandleValue(HWND hwnd) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd));
}
HWND MakeHandle(uint32_t pid, uint32_t id) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>((static_cast<uint64_t>(pid) << 32) | id));
}
uint32_t HandlePid(HWND hwnd) {
  return static_cast<uint32_t>(HandleValue(hwnd) >> 32);
}
uint32_t HandleId(HWND hwnd) {
  return static_cast<uint32_t>(HandleValue(hwnd) & 0xFFFFFFFFu);
}
// Asked for on every message: kept, and forgotten in a forked child.
std::atomic<uint32_t> g_self_pid{0};

uint32_t SelfPid() {
  uint32_t pid = g_self_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool forgets_at_fork = [] {
      ::pthread_atfork(nullptr, nullptr, [] { g_self_pid.store(0, std::memory_order_relaxed); });
      return true;
    }();
    (void)forgets_at_fork;
    pid = static_cast<uint32_t>(::getpid());
    g_self_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// A SendMessage caller waiting for its result.
struct SendState {
  bool done = false;   // guarded by Window::lock
  LRESULT result = 0;  // guarded by Window::lock
  std::condition_variable finished;
};

}  // namespace

struct Dispatcher::Link {
  std::shared_mutex lock;
  Dispatcher* target = nullptr;  // guarded by lock; null once the dispatcher retired
};

namespace {

struct Window {
  uint32_t id = 0;
  std::shared_ptr<Dispatcher::Link> owner;  // immutable
  WindowProc proc;                          // immutable after creation
  std::string name;                         // as given; immutable
  std::string key;                          // name folded to lower case; immutable
  std::atomic<bool> visible{false};         // ShowWindow

  std::mutex lock;
  std::condition_variable idle;                     // in_flight fell to 0
  bool alive = true;                                // guarded by lock
  int in_flight = 0;                                // procedures running now; guarded by lock
  std::vector<std::shared_ptr<SendState>> senders;  // callers waiting; guarded by lock
};

struct Table {
  std::shared_mutex lock;
  std::unordered_map<uint32_t, std::shared_ptr<Window>> windows;  // guarded by lock
  uint32_t next_id = 1;                                           // guarded by lock
};

// Never destroyed: windows may be touched by threads that outlive static destruction.
Table& Windows() {
  static Table* table = new Table;
  return *table;
}

std::shared_ptr<Window> Find(HWND hwnd) {
  if (hwnd == nullptr || HandlePid(hwnd) != SelfPid()) return nullptr;
  Table& t = Windows();
  std::shared_lock lock(t.lock);
  auto it = t.windows.find(HandleId(hwnd));
  return it == t.windows.end() ? nullptr : it->second;
}

std::string Fold(const std::string& text) {
  return AsciiLower(text);
}

// The process whose message the procedure running on this thread handles; 0: this process's.
thread_local uint32_t t_message_from = 0;

// Runs the procedure unless the window is gone. Owner thread only. From: the sending process
// when the message came from another one (the kernel's word for it), else 0.
LRESULT Invoke(Window& w, UINT msg, WPARAM wparam, LPARAM lparam, const std::shared_ptr<SendState>& sender,
               uint32_t from = 0) {
  {
    std::lock_guard lock(w.lock);
    if (!w.alive || (sender && sender->done)) return 0;
    ++w.in_flight;
  }
  LRESULT result = 0;
  const uint32_t outer_from = t_message_from;
  t_message_from = from;
  try {
    result = w.proc(MakeHandle(SelfPid(), w.id), msg, wparam, lparam);
  } catch (const std::exception& e) {
    TraceError(std::string("compat: window procedure threw on message ") + std::to_string(msg) + ": " + e.what());
  } catch (...) {
    TraceError("compat: window procedure threw on message " + std::to_string(msg));
  }
  t_message_from = outer_from;
  std::lock_guard lock(w.lock);
  if (--w.in_flight == 0) w.idle.notify_all();
  if (sender) {
    sender->result = result;
    sender->done = true;
    std::erase(w.senders, sender);
    sender->finished.notify_all();
  }
  return result;
}

// Queues the task on the window's dispatcher; false when the dispatcher is gone.
bool DispatchTo(const Window& w, std::function<void()> task) {
  std::shared_lock lock(w.owner->lock);
  if (w.owner->target == nullptr) return false;
  w.owner->target->Dispatch(std::move(task));
  return true;
}

bool OnOwnerThread(const Window& w) {
  std::shared_lock lock(w.owner->lock);
  return w.owner->target != nullptr && w.owner->target->IsOwnerThread();
}

bool PostLocal(const std::shared_ptr<Window>& w, UINT msg, WPARAM wparam, LPARAM lparam, uint32_t from = 0) {
  return DispatchTo(*w, [w, msg, wparam, lparam, from] { Invoke(*w, msg, wparam, lparam, nullptr, from); });
}

// ---- names ----

fs::path NamesDir() {
  fs::path run = RuntimeDir();
  if (run.empty()) return {};
  std::error_code ec;
  fs::create_directories(run / "windows", ec);
  return run / "windows";
}

// Start time of a process in clock ticks (field 22 of /proc/<pid>/stat); 0 when it is gone.
uint64_t ProcessStartTime(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  auto paren = stat.rfind(')');  // the command name may hold spaces and parentheses
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return 0;
  return std::strtoull(field.c_str(), nullptr, 10);
}

fs::path StartFilePath(uint32_t pid) {
  fs::path run = RuntimeDir();
  return run.empty() ? fs::path() : run / ("msg-" + std::to_string(pid) + ".start");
}

void WriteName(const std::string& key, HWND hwnd) {
  fs::path dir = NamesDir();
  if (dir.empty()) return;
  std::ostringstream text;
  text << std::hex << HandleValue(hwnd) << ' ' << std::dec << ProcessStartTime(SelfPid()) << '\n';
  std::string error;
  if (!WriteFileAtomically(dir / NameToFileName(key), text.str(), &error))
    TraceError("compat: cannot publish window name: " + error);
}

// The handle a name file holds, if its process still runs; nullptr otherwise.
HWND ReadName(const std::string& key) {
  fs::path dir = NamesDir();
  if (dir.empty()) return nullptr;
  std::ifstream in(dir / NameToFileName(key));
  uint64_t value = 0;
  uint64_t start = 0;
  if (!(in >> std::hex >> value >> std::dec >> start)) return nullptr;
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  if (HandlePid(hwnd) == 0 || ProcessStartTime(HandlePid(hwnd)) != start) return nullptr;
  return hwnd;
}

// The newest live window of this process with the name.
std::shared_ptr<Window> FindLocalByName(const std::string& key) {
  Table& t = Windows();
  std::shared_lock lock(t.lock);
  std::shared_ptr<Window> best;
  for (const auto& [id, w] : t.windows)
    if (w->key == key && (!best || id > best->id)) best = w;
  return best;
}

// ---- delivery between processes ----

// One message on the wire, little-endian.
constexpr uint32_t kWireMagic = 0x4C57434Du;  // "MCWL"
constexpr size_t kWireSize = 32;

fs::path SocketPath(uint32_t pid) {
  fs::path run = RuntimeDir();
  return run.empty() ? fs::path() : run / ("msg-" + std::to_string(pid) + ".sock");
}

bool FillAddress(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The receiving socket of this process and the thread that turns its datagrams into posts.
class Receiver {
 public:
  Receiver() {
    path_ = SocketPath(SelfPid());
    sockaddr_un addr{};
    if (!FillAddress(path_, addr)) {
      OutputDebugString("compat: no socket path for messages from other processes: " + path_.string());
      return;
    }
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      TraceError(std::string("compat: message socket: ") + std::strerror(errno));
      return;
    }
    // Every datagram carries its sender's pid, checked by the kernel (MessageSenderPid).
    const int on = 1;
    if (::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
      TraceError(std::string("compat: message socket credentials: ") + std::strerror(errno));
    ::unlink(path_.c_str());  // left by an earlier process with the same pid
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      TraceError("compat: bind " + path_.string() + ": " + std::strerror(errno));
      ::close(fd_);
      fd_ = -1;
      return;
    }
    WriteStartFile();
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    owner_pid_ = SelfPid();
    thread_ = std::thread([this] { Run(); });
  }
  ~Receiver() {
    // A child made by fork without exec has no receiver thread to stop.
    if (owner_pid_ != SelfPid()) {
      if (thread_.joinable()) thread_.detach();
      return;
    }
    if (thread_.joinable()) {
      uint64_t one = 1;
      ssize_t ignored = ::write(wake_, &one, sizeof one);
      (void)ignored;
      thread_.join();
    }
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
      ::unlink(StartFilePath(SelfPid()).c_str());
    }
    if (wake_ >= 0) ::close(wake_);
  }

 private:
  // Who opened the socket, for IsWindow in other processes: written whole, then renamed.
  static void WriteStartFile() {
    std::string error;
    if (!WriteFileAtomically(StartFilePath(SelfPid()), std::to_string(ProcessStartTime(SelfPid())) + "\n", &error))
      TraceError("compat: cannot publish the message socket's start time: " + error);
  }

  void Run() {
    uint8_t buf[kWireSize + 1];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        TraceError(std::string("compat: poll on the message socket: ") + std::strerror(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      iovec io{buf, sizeof buf};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      msghdr header{};
      header.msg_iov = &io;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(fd_, &header, MSG_DONTWAIT);
      if (n < 0) continue;
      uint32_t from = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
          ucred who{};
          std::memcpy(&who, CMSG_DATA(c), sizeof who);
          from = static_cast<uint32_t>(who.pid);
        }
      if (n != static_cast<ssize_t>(kWireSize) || LoadLE32(buf) != kWireMagic) {
        TraceWarning("compat: dropped a malformed message datagram of " + std::to_string(n) + " bytes");
        continue;
      }
      uint32_t id = LoadLE32(buf + 4);
      UINT msg = LoadLE32(buf + 8);
      auto wparam = static_cast<WPARAM>(LoadLE64(buf + 16));
      auto lparam = static_cast<LPARAM>(LoadLE64(buf + 24));
      // A sender the kernel did not name counts as unknown, never as this process.
      if (from == 0) from = UINT32_MAX;
      if (auto w = Find(MakeHandle(SelfPid(), id))) PostLocal(w, msg, wparam, lparam, from);
    }
  }

  fs::path path_;
  int fd_ = -1;
  int wake_ = -1;
  uint32_t owner_pid_ = 0;
  std::thread thread_;
};

void StartReceiver() {
  static Receiver receiver;
}

// One unbound socket sends to every other process; datagrams from one thread keep their order.
int SenderSocket() {
  static const int fd = [] {
    int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
      timeval timeout{2, 0};  // a receiver whose queue stays full is treated as gone
      ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    return s;
  }();
  return fd;
}

BOOL PostRemote(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  sockaddr_un addr{};
  int fd = SenderSocket();
  if (fd < 0 || !FillAddress(SocketPath(HandlePid(hwnd)), addr)) return FALSE;
  uint8_t buf[kWireSize] = {};
  StoreLE32(buf, kWireMagic);
  StoreLE32(buf + 4, HandleId(hwnd));
  StoreLE32(buf + 8, msg);
  StoreLE64(buf + 16, static_cast<uint64_t>(wparam));
  StoreLE64(buf + 24, static_cast<uint64_t>(lparam));
  for (;;) {
    ssize_t n = ::sendto(fd, buf, sizeof buf, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (n == static_cast<ssize_t>(sizeof buf)) return TRUE;
    if (n < 0 && errno == EINTR) continue;
    return FALSE;  // no such process or socket, or its queue stayed full
  }
}

}  // namespace

int MessageSenderPid() {
  return t_message_from == UINT32_MAX ? -1 : static_cast<int>(t_message_from);
}

HWND CreateMessageWindow(Dispatcher& owner, WindowProc proc, const std::string& name) {
  auto w = std::make_shared<Window>();
  w->owner = owner.link();
  w->proc = std::move(proc);
  w->name = name;
  w->key = Fold(name);
  StartReceiver();
  Table& t = Windows();
  {
    std::unique_lock lock(t.lock);
    w->id = t.next_id++;
    t.windows.emplace(w->id, w);
  }
  HWND hwnd = MakeHandle(SelfPid(), w->id);
  if (!name.empty()) WriteName(w->key, hwnd);
  return hwnd;
}

namespace {

// Takes the window out of the table and its name off the list; drops what is queued for it and
// releases waiting callers. wait_for_procedure: a procedure running on the owner thread finishes
// first (not when the owner thread itself, or a retiring dispatcher, destroys it).
BOOL Teardown(const std::shared_ptr<Window>& w, bool wait_for_procedure) {
  const HWND hwnd = MakeHandle(SelfPid(), w->id);
  {
    std::unique_lock lock(Windows().lock);
    Windows().windows.erase(w->id);
  }
  std::vector<std::shared_ptr<SendState>> senders;
  {
    std::unique_lock lock(w->lock);
    if (!w->alive) return FALSE;
    w->alive = false;
    senders.swap(w->senders);
    // Waiting callers get 0 now: their message will not run.
    for (auto& s : senders) {
      s->done = true;
      s->result = 0;
      s->finished.notify_all();
    }
    if (wait_for_procedure) w->idle.wait(lock, [&] { return w->in_flight == 0; });
  }
  if (!w->name.empty()) {
    // Hand the name to another window of ours with the same name, or take it off the list.
    if (auto other = FindLocalByName(w->key)) {
      WriteName(w->key, MakeHandle(SelfPid(), other->id));
    } else if (ReadName(w->key) == hwnd) {
      std::error_code ec;
      fs::remove(NamesDir() / NameToFileName(w->key), ec);
    }
  }
  return TRUE;
}

}  // namespace

BOOL DestroyWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  // From another thread, a procedure running on the owner thread finishes first.
  return Teardown(w, !OnOwnerThread(*w));
}

Dispatcher::Dispatcher() : link_(std::make_shared<Link>()) {
  link_->target = this;
}

Dispatcher::~Dispatcher() {
  Retire();
}

void Dispatcher::Retire() {
  {
    std::unique_lock lock(link_->lock);  // waits for a Dispatch in progress
    if (link_->target == nullptr) return;
    link_->target = nullptr;
  }
  std::vector<std::shared_ptr<Window>> orphans;
  {
    Table& t = Windows();
    std::shared_lock lock(t.lock);
    for (const auto& [id, w] : t.windows)
      if (w->owner == link_) orphans.push_back(w);
  }
  std::sort(orphans.begin(), orphans.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
  for (const auto& w : orphans) {
    char handle[32];
    std::snprintf(handle, sizeof handle, "%llx",
                  static_cast<unsigned long long>(HandleValue(MakeHandle(SelfPid(), w->id))));
    OutputDebugString(std::string("compat: a dispatcher was destroyed while it owned window ") + handle +
                      (w->name.empty() ? std::string() : " \"" + w->name + "\"") + "; its messages are dropped");
    Teardown(w, false);
  }
}

BOOL ShowWindow(HWND hwnd, int cmd_show) {
  const std::shared_ptr<Window> w = HandlePid(hwnd) == SelfPid() ? Find(hwnd) : nullptr;
  if (!w) return FALSE;
  const bool was = w->visible.exchange(cmd_show != SW_HIDE);
  return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  const std::shared_ptr<Window> w = hwnd != nullptr && HandlePid(hwnd) == SelfPid() ? Find(hwnd) : nullptr;
  return w && w->visible ? TRUE : FALSE;
}

BOOL IsWindow(HWND hwnd) {
  if (hwnd == nullptr) return FALSE;
  if (HandlePid(hwnd) == SelfPid()) return Find(hwnd) ? TRUE : FALSE;
  // Another process's table cannot be read: its window exists as far as its socket does, and the
  // socket is that process's only while the pid's process started when the socket's opener did.
  const uint32_t pid = HandlePid(hwnd);
  std::error_code ec;
  const fs::path path = SocketPath(pid);
  if (path.empty() || !fs::exists(path, ec)) return FALSE;
  std::ifstream in(StartFilePath(pid));
  uint64_t opener_start = 0;
  if (!(in >> opener_start)) return FALSE;
  const uint64_t start = ProcessStartTime(pid);
  return start != 0 && start == opener_start ? TRUE : FALSE;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (hwnd == nullptr) return FALSE;
  if (HandlePid(hwnd) != SelfPid()) return PostRemote(hwnd, msg, wparam, lparam);
  auto w = Find(hwnd);
  if (!w) return FALSE;
  return PostLocal(w, msg, wparam, lparam) ? TRUE : FALSE;
}

size_t PostMessageToEach(const HWND* hwnds, size_t count, UINT msg, WPARAM wparam, LPARAM lparam) {
  size_t posted = 0;
  // The windows of each owner, in the list's order; nearly always one owner.
  std::vector<std::vector<std::shared_ptr<Window>>> groups;
  for (size_t i = 0; i < count; ++i) {
    const HWND hwnd = hwnds[i];
    if (hwnd == nullptr) continue;
    if (HandlePid(hwnd) != SelfPid()) {
      posted += PostRemote(hwnd, msg, wparam, lparam) ? 1 : 0;
      continue;
    }
    auto w = Find(hwnd);
    if (!w) continue;
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.front()->owner == w->owner; });
    if (group == groups.end())
      groups.push_back({std::move(w)});
    else
      group->push_back(std::move(w));
  }
  for (auto& group : groups) {
    const size_t n = group.size();
    const std::shared_ptr<Window> first = group.front();
    if (DispatchTo(*first, [windows = std::move(group), msg, wparam, lparam] {
          for (const auto& w : windows) Invoke(*w, msg, wparam, lparam, nullptr);
        }))
      posted += n;
  }
  return posted;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (hwnd == nullptr) return 0;
  if (HandlePid(hwnd) != SelfPid()) {
    PostRemote(hwnd, msg, wparam, lparam);
    return 0;
  }
  auto w = Find(hwnd);
  if (!w) return 0;
  if (OnOwnerThread(*w)) return Invoke(*w, msg, wparam, lparam, nullptr);
  auto sender = std::make_shared<SendState>();
  {
    std::lock_guard lock(w->lock);
    if (!w->alive) return 0;
    w->senders.push_back(sender);
  }
  if (!DispatchTo(*w, [w, msg, wparam, lparam, sender] { Invoke(*w, msg, wparam, lparam, sender); })) {
    std::lock_guard lock(w->lock);
    std::erase(w->senders, sender);
    return 0;
  }
  std::unique_lock lock(w->lock);
  sender->finished.wait(lock, [&] { return sender->done; });
  return sender->result;
}

HWND FindWindow(const std::string& name) {
  if (name.empty()) return nullptr;
  std::string key = Fold(name);
  if (auto w = FindLocalByName(key)) return MakeHandle(SelfPid(), w->id);
  HWND hwnd = ReadName(key);
  if (hwnd == nullptr || HandlePid(hwnd) == SelfPid()) return nullptr;  // ours and gone
  return IsWindow(hwnd) ? hwnd : nullptr;
}

int WindowProcessId(HWND hwnd) {
  return IsWindow(hwnd) ? static_cast<int>(HandlePid(hwnd)) : 0;
}

// ---- MessageLoop ----

struct MessageLoop::State {
  std::thread::id owner = std::this_thread::get_id();
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;  // guarded by lock
  std::atomic<bool> quit{false};            // consumed by Run
  bool woken = false;                       // a LoopSignal was raised; guarded by lock
  // Tasks taken from `tasks` in one go and not run yet, older than everything in `tasks`. The
  // owner thread only: taking many at once keeps the lock away from the posting threads.
  std::deque<std::function<void()>> taken;

  enum class Woke { kTask, kSignal, kQuit, kDeadline };
  // The next task, waiting until the deadline for one, a raised signal or Quit.
  Woke Next(std::function<void()>& task, Clock::time_point deadline) {
    if (taken.empty()) {
      std::unique_lock guard(lock);
      const bool any = ready.wait_until(guard, deadline, [&] { return quit || woken || !tasks.empty(); });
      if (tasks.empty()) {
        if (quit) return Woke::kQuit;
        if (!any) return Woke::kDeadline;
        woken = false;
        return Woke::kSignal;
      }
      woken = false;
      taken.swap(tasks);
    }
    task = std::move(taken.front());
    taken.pop_front();
    return Woke::kTask;
  }

  // Whether something arrived that the loop has not looked at: a task or a raised signal.
  bool Pending() {
    std::lock_guard guard(lock);
    return woken || !tasks.empty() || !taken.empty();
  }
};

namespace {
std::atomic<MissedWakeHandler> g_missed_wake{nullptr};

void TraceMissedWake(const std::source_location& where) {
  TraceError(std::string("compat: RunUntil at ") + where.file_name() + ":" + std::to_string(where.line()) +
             " reached its deadline with its condition true and nothing woke it (a change made without a "
             "LoopSignal)");
}
}  // namespace

MissedWakeHandler SetMissedWakeHandler(MissedWakeHandler handler) {
  return g_missed_wake.exchange(handler);
}

LoopSignal::LoopSignal(MessageLoop& loop) : loop_(loop.state_) {}

void LoopSignal::Raise(uint64_t n) {
  // Added under the loop's lock: a RunUntil that sees the count and then takes the lock sees its
  // wake as well (the check for a missed wake relies on it). The count is the last of this signal
  // touched: its owner may destroy it once the count is seen.
  const std::shared_ptr<MessageLoop::State> loop = loop_;
  std::lock_guard lock(loop->lock);
  count_ += n;
  loop->woken = true;
  loop->ready.notify_all();
}

namespace {
// The loop owned by this thread, and the pump a thread without one installed; for
// PumpThreadMessages.
thread_local MessageLoop* t_loop = nullptr;
thread_local std::function<bool()> t_pump;
}  // namespace

MessageLoop::MessageLoop() : state_(std::make_shared<State>()) {
  if (t_loop == nullptr) t_loop = this;
}
MessageLoop::~MessageLoop() {
  if (t_loop == this) t_loop = nullptr;
  Retire();  // while the queue still takes tasks
}

bool PumpThreadMessages() {
  if (t_loop != nullptr) {
    t_loop->RunPending();
    return !t_loop->IsQuitting();
  }
  return t_pump ? t_pump() : true;
}

void SetThreadMessagePump(std::function<bool()> pump) {
  t_pump = std::move(pump);
}

bool MessageLoop::IsQuitting() const {
  return state_->quit.load();
}

void MessageLoop::Dispatch(std::function<void()> task) {
  {
    std::lock_guard lock(state_->lock);
    state_->tasks.push_back(std::move(task));
  }
  state_->ready.notify_one();
}

bool MessageLoop::IsOwnerThread() const {
  return std::this_thread::get_id() == state_->owner;
}

void MessageLoop::Run() {
  std::function<void()> task;
  while (!state_->quit.exchange(false)) {
    if (state_->Next(task, Clock::now() + std::chrono::hours(1)) == State::Woke::kTask) {
      task();
      task = nullptr;  // let go of what it holds now, not at the next task
    }
  }
}

bool MessageLoop::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                           std::source_location where) {
  const auto deadline = Clock::now() + timeout;
  std::function<void()> task;
  for (;;) {
    if (pred()) return true;
    // Asleep until a task, a signal, Quit or the deadline: no wake-ups of its own.
    switch (state_->Next(task, deadline)) {
      case State::Woke::kTask:
        task();
        task = nullptr;
        break;
      case State::Woke::kSignal:
        break;
      case State::Woke::kQuit:
        return pred();
      case State::Woke::kDeadline: {
        const bool met = pred();
        // True now with nothing arrived since it was last false: another thread changed what it
        // reads without a task or a signal, and the loop slept through it to the deadline.
        if (met && !state_->Pending()) {
          const MissedWakeHandler handler = g_missed_wake.load();
          (handler != nullptr ? handler : TraceMissedWake)(where);
        }
        return met;
      }
    }
  }
}

int MessageLoop::RunPending() {
  std::deque<std::function<void()>> batch;
  batch.swap(state_->taken);
  {
    std::lock_guard lock(state_->lock);
    for (auto& t : state_->tasks) batch.push_back(std::move(t));
    state_->tasks.clear();
  }
  for (auto& task : batch) task();
  return static_cast<int>(batch.size());
}

void MessageLoop::Quit() {
  // Notified under the lock: a waiting Run cannot miss the wake-up, and the loop's thread, which
  // often destroys the loop as soon as Run returns, cannot see the flag (it needs the lock) before
  // this call is done with the condition.
  std::lock_guard lock(state_->lock);
  state_->quit = true;
  state_->ready.notify_all();
}

}  // namespace compat
