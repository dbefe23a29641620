// A second process for the message tests.
//   compat_msg_peer post <window name> <count>: finds the window, introduces its own window with
//     kHello (lparam: its handle), posts kData 0..count-1, then waits for kAck and exits 0.
//   compat_msg_peer hold <window name>: creates a window with the name, prints "ready" and
//     runs its loop until killed.
//   compat_msg_peer trace <tag> <count>: writes count kept trace lines "<tag> <i> ..." and exits 0.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "compat/debug.h"
#include "compat/message.h"
#include "compat/tests/msg_peer.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 3) return 64;
  std::string mode = argv[1];
  if (mode == "trace" && argc >= 4) {
    const int lines = std::atoi(argv[3]);
    const std::string pad(100, '.');
    for (int i = 0; i < lines; ++i) compat::TraceError(std::string(argv[2]) + " " + std::to_string(i) + " " + pad);
    return 0;
  }
  compat::MessageLoop loop;
  if (mode == "hold") {
    HWND own = compat::CreateMessageWindow(
        loop, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, argv[2]);
    std::printf("ready %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(own)));
    std::fflush(stdout);
    loop.RunUntil([] { return false; }, 60s);
    return 0;
  }
  if (mode != "post" || argc < 4) return 64;
  int count = std::atoi(argv[3]);
  HWND target = nullptr;
  for (int i = 0; i < 500 && target == nullptr; ++i) {
    target = compat::FindWindow(argv[2]);
    if (target == nullptr) std::this_thread::sleep_for(10ms);
  }
  if (target == nullptr) return 2;
  bool acked = false;
  HWND own = compat::CreateMessageWindow(loop, [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == compat::test::kAck) acked = true;
    return 0;
  });
  if (!compat::PostMessage(target, compat::test::kHello, 0, reinterpret_cast<LPARAM>(own))) return 3;
  for (int i = 0; i < count; ++i)
    if (!compat::PostMessage(target, compat::test::kData, static_cast<WPARAM>(i), -i)) return 4;
  if (!loop.RunUntil([&] { return acked; }, 20s)) return 5;
  compat::DestroyWindow(own);
  return 0;
}
