#include "sdk/Sadp/Sadp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "compat/bytes.h"
#include "compat/export_guard.h"
#include "sdk/common/wire/SadpWire.h"

namespace {

using namespace sadp_wire;

constexpr const char* kDefaultEndpoint = "127.0.0.1:37020";
constexpr int kModifyWaitMs = 2000;

thread_local DWORD t_lastError = 0;

// Guards every field below; the receive thread takes it only to note a nonce.
std::mutex g_lock;
int g_socket = -1;
int g_wake[2] = {-1, -1};
std::thread g_receiver;
// MAC text -> the nonce of its last answer, for at most kMaxNonces MACs (answers with ever new
// MACs cost a bounded amount). A round starts with each inquiry: a MAC that answered in the current
// round is never dropped, since its device was reported to the caller, which may re-address it
// until its next search; a new MAC takes the place of the one that answered longest ago only when
// that one did not answer in this round, and is otherwise neither kept nor reported.
constexpr size_t kMaxNonces = 4096;
struct TNonce {
  uint32_t Nonce = 0;
  uint64_t Round = 0;                    // of its last answer
  std::list<std::string>::iterator Age;  // its place in g_nonceAge
};
std::unordered_map<std::string, TNonce> g_nonces;
std::list<std::string> g_nonceAge;  // the MACs of g_nonces, longest since their last answer first
uint64_t g_round = 0;

// False when the answer is not kept (and so not to be reported). Caller holds g_lock.
bool NoteNonce(const std::string& mac, uint32_t nonce) {
  const auto found = g_nonces.find(mac);
  if (found != g_nonces.end()) {
    found->second.Nonce = nonce;
    found->second.Round = g_round;
    g_nonceAge.splice(g_nonceAge.end(), g_nonceAge, found->second.Age);
    return true;
  }
  if (g_nonces.size() >= kMaxNonces) {
    const auto oldest = g_nonces.find(g_nonceAge.front());
    if (oldest->second.Round == g_round) return false;
    g_nonces.erase(oldest);
    g_nonceAge.pop_front();
  }
  g_nonceAge.push_back(mac);
  g_nonces.emplace(mac, TNonce{nonce, g_round, std::prev(g_nonceAge.end())});
  return true;
}

// Start and stop are serialised apart from g_lock, so that the receive thread can still take it
// while it is joined.
std::mutex g_startLock;

bool Endpoint(sockaddr_in* to) {
  const char* env = std::getenv("CORVEL_SADP_ENDPOINT");
  const std::string text = env != nullptr && env[0] != '\0' ? env : kDefaultEndpoint;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  *to = sockaddr_in{};
  to->sin_family = AF_INET;
  to->sin_port = htons(static_cast<uint16_t>(port));
  return port > 0 && port <= 65535 && inet_pton(AF_INET, text.substr(0, colon).c_str(), &to->sin_addr) == 1;
}

std::string Text(const uint8_t* at, size_t room) {
  return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), room));
}

void Receive(int fd, int wake, TSadpDeviceCallback callback, void* user) {
  uint8_t buffer[2048];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if ((p[1].revents & POLLIN) != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) continue;
    uint32_t nonce = 0;
    const uint8_t* record = nullptr;
    if (!ParseAnswer(buffer, static_cast<size_t>(n), &nonce, &record)) continue;
    {
      std::lock_guard hold(g_lock);
      if (!NoteNonce(Text(record + kRecMac, kRecMacLen), nonce)) continue;
    }
    compat::GuardBoundary("Sadp: the search's answer callback", [&] { callback(record, user); });
  }
}

void StopLocked() {
  std::thread receiver;
  int fd = -1, wake[2] = {-1, -1};
  {
    std::lock_guard hold(g_lock);
    receiver = std::move(g_receiver);
    fd = g_socket;
    wake[0] = g_wake[0];
    wake[1] = g_wake[1];
    g_socket = -1;
    g_wake[0] = g_wake[1] = -1;
    g_nonces.clear();
    g_nonceAge.clear();
  }
  if (wake[1] >= 0) {
    const char b = 1;
    (void)!write(wake[1], &b, 1);
  }
  if (receiver.joinable()) receiver.join();
  for (int f : {fd, wake[0], wake[1]})
    if (f >= 0) close(f);
}

}  // namespace

extern "C" {

BOOL SADP_Start_V30(TSadpDeviceCallback callback, BOOL, void* user) {
  return compat::GuardExport("SADP_Start_V30", FALSE, [&]() -> BOOL {
    if (callback == nullptr) {
      t_lastError = kErrorBadParam;
      return FALSE;
    }
    std::lock_guard start(g_startLock);
    StopLocked();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int wake[2];
    if (fd < 0 || pipe2(wake, O_CLOEXEC) != 0) {
      if (fd >= 0) close(fd);
      t_lastError = kErrorNotStarted;
      return FALSE;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    std::lock_guard hold(g_lock);
    g_socket = fd;
    g_wake[0] = wake[0];
    g_wake[1] = wake[1];
    g_receiver = std::thread(Receive, fd, wake[0], callback, user);
    t_lastError = 0;
    return TRUE;
  });
}

BOOL SADP_SendInquiry() {
  return compat::GuardExport("SADP_SendInquiry", FALSE, [&]() -> BOOL {
    sockaddr_in to{};
    if (!Endpoint(&to)) {
      t_lastError = kErrorBadParam;
      return FALSE;
    }
    std::lock_guard hold(g_lock);
    if (g_socket < 0) {
      t_lastError = kErrorNotStarted;
      return FALSE;
    }
    ++g_round;
    if (sendto(g_socket, kInquiry, 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 4) {
      t_lastError = kErrorNoAnswer;
      return FALSE;
    }
    t_lastError = 0;
    return TRUE;
  });
}

BOOL SADP_Stop() {
  return compat::GuardExport("SADP_Stop", FALSE, [&]() -> BOOL {
    std::lock_guard start(g_startLock);
    StopLocked();
    return TRUE;
  });
}

BOOL SADP_Clearup() {
  return TRUE;
}

BOOL SADP_ModifyDeviceNetParam(const char* mac, const char* password, const void* param) {
  return compat::GuardExport("SADP_ModifyDeviceNetParam", FALSE, [&]() -> BOOL {
    sockaddr_in to{};
    if (mac == nullptr || param == nullptr || std::strlen(mac) >= kRecMacLen || !Endpoint(&to)) {
      t_lastError = kErrorBadParam;
      return FALSE;
    }
    uint32_t nonce = 0;
    {
      std::lock_guard hold(g_lock);
      const auto found = g_nonces.find(mac);
      if (found == g_nonces.end()) {
        t_lastError = kErrorNoDevice;
        return FALSE;
      }
      nonce = found->second.Nonce;
    }
    uint8_t request[kModifySize] = {};
    std::memcpy(request, kModify, 4);
    std::memcpy(request + 4, mac, std::strlen(mac));
    const std::string digest = Digest(nonce, password != nullptr ? password : "");
    std::memcpy(request + 24, digest.data(), std::min<size_t>(digest.size(), 64));
    compat::StoreLE32(request + 88, nonce);
    std::memcpy(request + 92, param, kParamSize);
    // Its own socket: the answer comes back to it, not to the receive thread.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      t_lastError = kErrorNoAnswer;
      return FALSE;
    }
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{fd};
    if (sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      t_lastError = kErrorNoAnswer;
      return FALSE;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kModifyWaitMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t answer[64];
      const ssize_t n = recv(fd, answer, sizeof answer, 0);
      if (n != static_cast<ssize_t>(kModifyAnswerSize) || std::memcmp(answer, kModifyAnswer, 4) != 0) continue;
      const int32_t result = static_cast<int32_t>(compat::LoadLE32(answer + 4));
      {
        // The device's next nonce: a retry (after a wrong password) needs no new inquiry.
        std::lock_guard hold(g_lock);
        const auto found = g_nonces.find(mac);
        if (found != g_nonces.end()) found->second.Nonce = compat::LoadLE32(answer + 12);
      }
      t_lastError = result == 1 ? 0 : compat::LoadLE32(answer + 8);
      return result == 1 ? TRUE : FALSE;
    }
    t_lastError = kErrorNoAnswer;
    return FALSE;
  });
}

DWORD SADP_GetLastError() {
  return t_lastError;
}

}  // extern "C"
