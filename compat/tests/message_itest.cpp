// Messages between two processes: the test and compat_msg_peer.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "compat/bytes.h"
#include "compat/message.h"
#include "compat/paths.h"
#include "compat/tests/msg_peer.h"
#include "tests/support/TestHome.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A child process, killed and reaped if the test leaves it running.
class Child {
 public:
  // Starts compat_msg_peer with the given arguments. A failed start leaves pid_ at -1, which the
  // tests check through pid().
  explicit Child(std::vector<std::string> args, bool capture_stdout = false) {
    std::string exe = (corvel::test::BinDir() / "compat_msg_peer").string();
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (capture_stdout && ::pipe(fds) == 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write end, or ReadLine would wait forever on a child that ended
    // without printing. Without capture both descriptors stay -1 and out_ stays null.
    if (fds[1] >= 0) {
      ::close(fds[1]);
      out_ = ::fdopen(fds[0], "r");
    }
  }
  ~Child() {
    // The guard matters: kill with pid -1 would signal every process this one may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  pid_t pid() const { return pid_; }
  // Blocks until a line or the end of the output. The newline is kept, and the result is empty at
  // the end or without capture.
  std::string ReadLine() {
    char line[256] = {};
    return (out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr) ? line : "";
  }
  // The exit code, or -1 when the child did not end in time.
  int Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes this a poll, so the deadline holds. Once reaped, pid_ is cleared so that the
      // destructor cannot hit a reused number; after a timeout it stays, and the destructor kills
      // the child.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // Death by a signal is told apart from an exit code as in a shell: SIGKILL, 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }
  // Waits as well as kills, so the process is fully gone when the caller next looks for its
  // window.
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

TEST(MessageProcesses, PostedMessagesReachAWindowOfAnotherProcessInOrder) {
  compat::MessageLoop loop;
  constexpr int kCount = 3000;
  HWND peer = nullptr;
  std::vector<WPARAM> data;
  bool in_order = true;
  std::vector<int> senders;  // MessageSenderPid of each message, as its procedure saw it
  HWND hwnd = compat::CreateMessageWindow(
      loop,
      [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        senders.push_back(compat::MessageSenderPid());
        if (msg == compat::test::kHello) peer = reinterpret_cast<HWND>(l);
        if (msg == compat::test::kData) {
          // Compared before the push, so data.size() is the index expected: the third message must
          // carry w = 2 and l = -2. One lost, doubled or swapped message clears in_order for good.
          in_order &= w == data.size() && l == -static_cast<LPARAM>(w);
          data.push_back(w);
        }
        return 0;
      },
      "corvel-message-itest");
  // A message of this process names no other sender; outside a procedure there is none.
  compat::PostMessage(hwnd, compat::WM_USER, 0, 0);
  ASSERT_TRUE(loop.RunUntil([&] { return senders.size() == 1; }, 10s));
  EXPECT_EQ(senders[0], 0);
  EXPECT_EQ(compat::MessageSenderPid(), 0);
  // The local message recorded sender 0, which would spoil the count of the peer's pid below.
  senders.clear();
  Child child({"post", "corvel-message-itest", std::to_string(kCount)});
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(loop.RunUntil([&] { return data.size() == kCount; }, 30s)) << data.size() << " arrived";
  EXPECT_TRUE(in_order);
  // Every message of the peer carries its pid, as the kernel gave it.
  EXPECT_EQ(std::count(senders.begin(), senders.end(), static_cast<int>(child.pid())),
            static_cast<std::ptrdiff_t>(senders.size()));
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(compat::WindowProcessId(peer), child.pid());
  EXPECT_TRUE(compat::IsWindow(peer));
  EXPECT_TRUE(compat::PostMessage(peer, compat::test::kAck, 0, 0));
  // Comes after the checks against child.pid(), because a successful Wait resets that to -1.
  EXPECT_EQ(child.Wait(20s), 0);
  compat::DestroyWindow(hwnd);
}

TEST(MessageProcesses, AWindowOfAProcessThatDiedIsNotFound) {
  Child child({"hold", "corvel-held-window"}, true);
  ASSERT_GT(child.pid(), 0);
  // rfind at position 0 is a prefix test, which lets the newline pass. Reading first also holds
  // the test back until the child has reported.
  ASSERT_EQ(child.ReadLine().rfind("ready", 0), 0u);
  // The case differs from the name given to the child, so this also checks that the lookup between
  // processes ignores case.
  HWND held = compat::FindWindow("Corvel-Held-Window");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(compat::WindowProcessId(held), child.pid());
  child.Kill();
  // SIGKILL gave the child no chance to remove its window, so the lookup itself must notice that
  // the owner is dead.
  EXPECT_EQ(compat::FindWindow("corvel-held-window"), nullptr);
  EXPECT_FALSE(compat::IsWindow(held));
  EXPECT_FALSE(compat::PostMessage(held, compat::test::kData, 0, 0));
}

TEST(MessageProcesses, MalformedDatagramsAreDroppedAndDeliveryGoesOn) {
  compat::MessageLoop loop;
  int received = 0;
  HWND hwnd = compat::CreateMessageWindow(loop, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++received; });
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path carries this process's own pid: the test plays the foreign sender and writes straight
  // to its own message socket.
  std::string path = (compat::RuntimeDir() / ("msg-" + std::to_string(::getpid()) + ".sock")).string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  // One is empty, one too short, one as long as a good record but filled with 0xff, and one far
  // too long.
  const std::string junk[] = {"", "short", std::string(32, '\xff'), std::string(4096, 'x')};
  // Then one good record, as another process would send it: the receiver must still be there.
  uint8_t good[32] = {};
  // The record is 32 bytes, little endian: a fixed number at 0, the low half of the window handle
  // at 4 and the message at 8. The rest stays zero.
  compat::StoreLE32(good, 0x4C57434Du);
  compat::StoreLE32(good + 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)));
  compat::StoreLE32(good + 8, compat::test::kData);
  for (const auto& j : junk)
    EXPECT_EQ(::sendto(fd, j.data(), j.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
              static_cast<ssize_t>(j.size()));
  EXPECT_EQ(::sendto(fd, good, sizeof good, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 32);
  ::close(fd);
  EXPECT_TRUE(loop.RunUntil([&] { return received == 1; }, 5s));
  // The condition is never true, so this runs the loop for 50 ms more; a junk datagram delivered
  // late would push the count past 1.
  loop.RunUntil([] { return false; }, 50ms);
  EXPECT_EQ(received, 1);
  compat::DestroyWindow(hwnd);
}

}  // namespace
