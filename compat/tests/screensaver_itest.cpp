// The screen-saver routines against real peers: an Xvfb server read back by xset, and a private
// session bus (dbus-daemon) on which this test owns org.freedesktop.ScreenSaver and counts the
// calls it gets.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/power.h"
#include "compat/process.h"

// After compat's headers: libdbus defines TRUE and FALSE as macros when they are none yet.
#include <dbus/dbus.h>

namespace {

// The first line a program writes to the pipe (up to 10 s); empty when none comes.
std::string FirstLine(int fd) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// A program started with its standard output on a pipe; killed at the end.
struct Peer {
  std::unique_ptr<compat::Process> process;
  std::string first_line;
  Peer(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    compat::StartOptions options;
    options.stdout_fd = fds[1];
    process = compat::Process::Start(program, args, options);
    close(fds[1]);
    if (process) first_line = FirstLine(fds[0]);
    close(fds[0]);
  }
  ~Peer() {
    if (process) {
      process->Kill();
      process->Wait(std::chrono::seconds(5));
    }
  }
};

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The xset q line with the saver's timeout, e.g. "  timeout:  0    cycle:  600".
std::string SaverLine() {
  const std::string q = Run("xset q 2>/dev/null");
  const auto at = q.find("timeout:");
  return at == std::string::npos ? std::string() : q.substr(at, q.find('\n', at) - at);
}

TEST(ScreenSaver, DisableScreenSaverSetsTheXServersTimeoutToZero) {
  Peer x("Xvfb", {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
  ASSERT_TRUE(x.process);
  ASSERT_FALSE(x.first_line.empty());
  setenv("DISPLAY", (":" + x.first_line).c_str(), 1);
  const std::string before = SaverLine();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.rfind("timeout:  0 ", 0), std::string::npos) << before;  // Xvfb starts with a saver
  EXPECT_TRUE(compat::DisableScreenSaver());
  EXPECT_EQ(SaverLine().rfind("timeout:  0 ", 0), 0u) << SaverLine();
  // Holding and releasing on X alone (no bus here) is quiet and leaves the setting.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  for (int i = 0; i < 5; ++i) compat::SetKeepAwake(false);
  compat::SetKeepAwake(true);
  EXPECT_EQ(SaverLine().rfind("timeout:  0 ", 0), 0u);
  unsetenv("DISPLAY");
  EXPECT_FALSE(compat::DisableScreenSaver());
}

// Owns org.freedesktop.ScreenSaver on the bus and notes every Inhibit and UnInhibit.
class Responder {
 public:
  explicit Responder(const std::string& address) {
    DBusError e;
    dbus_error_init(&e);
    conn_ = dbus_connection_open_private(address.c_str(), &e);
    if (!conn_ || !dbus_bus_register(conn_, &e) ||
        dbus_bus_request_name(conn_, "org.freedesktop.ScreenSaver", DBUS_NAME_FLAG_DO_NOT_QUEUE, &e) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      ADD_FAILURE() << "responder: " << (e.message ? e.message : "no name");
      dbus_error_free(&e);
      return;
    }
    dbus_connection_add_filter(conn_, &Responder::Filter, this, nullptr);
    thread_ = std::thread([this] {
      while (!stop_ && dbus_connection_read_write_dispatch(conn_, 50)) {
      }
    });
  }
  ~Responder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  std::vector<std::string> Calls() {
    std::lock_guard g(lock_);
    return calls_;
  }

 private:
  static DBusHandlerResult Filter(DBusConnection* c, DBusMessage* m, void* user) {
    auto* self = static_cast<Responder*>(user);
    const char* iface = "org.freedesktop.ScreenSaver";
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(m, iface, "Inhibit")) {
      const char* app = nullptr;
      const char* reason = nullptr;
      dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &reason, DBUS_TYPE_INVALID);
      {
        std::lock_guard g(self->lock_);
        self->calls_.push_back(std::string("Inhibit ") + (app ? app : ""));
      }
      reply = dbus_message_new_method_return(m);
      dbus_uint32_t cookie = 4242;
      dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
    } else if (dbus_message_is_method_call(m, iface, "UnInhibit")) {
      dbus_uint32_t cookie = 0;
      dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
      {
        std::lock_guard g(self->lock_);
        self->calls_.push_back("UnInhibit " + std::to_string(cookie));
      }
      reply = dbus_message_new_method_return(m);
    } else {
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  DBusConnection* conn_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> calls_;  // guarded by lock_
};

TEST(ScreenSaver, KeepAwakeHoldsOneInhibitionOverManyCallsUntilReleased) {
  Peer bus("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus.process);
  ASSERT_FALSE(bus.first_line.empty());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.first_line.c_str(), 1);
  unsetenv("DISPLAY");
  {
    Responder responder(bus.first_line);
    compat::SetKeepAwake(true);  // nothing held: nothing asked
    for (int i = 0; i < 60; ++i) compat::SetKeepAwake(false);
    EXPECT_EQ(responder.Calls(), (std::vector<std::string>{"Inhibit Corvel"}));
    compat::SetKeepAwake(true);
    compat::SetKeepAwake(true);
    EXPECT_EQ(responder.Calls(), (std::vector<std::string>{"Inhibit Corvel", "UnInhibit 4242"}));
    // A new hold asks again, once.
    compat::SetKeepAwake(false);
    compat::SetKeepAwake(false);
    compat::SetKeepAwake(true);
    EXPECT_EQ(responder.Calls().size(), 4u);
  }
  // No service on the bus: the hold fails quietly and is not asked again until the next hold.
  compat::SetKeepAwake(false);
  compat::SetKeepAwake(false);
  compat::SetKeepAwake(true);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
