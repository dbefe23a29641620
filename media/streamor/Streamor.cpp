#include "media/streamor/Streamor.h"

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "media/streamor/DebugLine.h"
#include "media/streamor/tiny_rtsp.h"

namespace streamor {
namespace {

// One session of the registry; the session's frames reach the user's callback through it.
struct RegistryEntry {
  int handle = 0;
  std::mutex lock;  // guards the five fields below
  TStreamCallback callback = nullptr;
  int value1 = 0;
  int value2 = 0;
  bool firstFrameLatch = false;  // set by every open: the next large timestamp is the base
  uint32_t baseTimestamp = 0;
  std::unique_ptr<tiny_rtsp> session;  // its threads use this entry; closed before it goes

  ~RegistryEntry() {
    if (session) session->close();
  }
};

int COMPAT_STDCALL OnRtspFrame(int type, const void* data, int length, void* context, int keyFlag,
                               unsigned timestampLow, unsigned timestampHigh) {
  auto* entry = static_cast<RegistryEntry*>(context);
  if (entry == nullptr) return 0;
  TFrameInfo info;
  std::memset(&info, 0, sizeof info);
  if (type == 1) info.frameKind = keyFlag == 1 ? 1 : 2;
  TStreamCallback callback = nullptr;
  int value1 = 0;
  int value2 = 0;
  {
    std::lock_guard lock(entry->lock);
    if (entry->firstFrameLatch && (timestampHigh != 0 || timestampLow > 1000000000u)) {
      entry->baseTimestamp = timestampLow;
      entry->firstFrameLatch = false;
    }
    info.timestamp = timestampLow - entry->baseTimestamp;
    callback = entry->callback;
    value1 = entry->value1;
    value2 = entry->value2;
  }
  info.dataLength = static_cast<uint32_t>(length);
  if (callback != nullptr) callback(value1, value2, type, data, &info);
  return 0;
}

}  // namespace

// The process-wide table of sessions. Handles are small numbers of our own, never addresses.
class CMyIPC {
 public:
  virtual ~CMyIPC() {
    std::vector<std::shared_ptr<RegistryEntry>> entries;
    {
      std::lock_guard lock(lock_);
      entries.swap(entries_);
    }
  }

  int Add(std::shared_ptr<RegistryEntry> entry) {
    std::lock_guard lock(lock_);
    do {
      next_handle_ = next_handle_ >= INT_MAX ? 1 : next_handle_ + 1;
    } while (FindLocked(next_handle_) != nullptr);
    entry->handle = next_handle_;
    entries_.push_back(std::move(entry));
    return next_handle_;
  }

  std::shared_ptr<RegistryEntry> Find(int handle) {
    std::lock_guard lock(lock_);
    return FindLocked(handle);
  }

  // Unregisters and returns the entry (empty when none), so that it is freed outside the lock.
  std::shared_ptr<RegistryEntry> Remove(int handle) {
    std::lock_guard lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if ((*it)->handle == handle) {
        auto entry = std::move(*it);
        entries_.erase(it);
        return entry;
      }
    }
    return {};
  }

 private:
  std::shared_ptr<RegistryEntry> FindLocked(int handle) const {
    if (handle <= 0) return {};
    for (const auto& e : entries_)
      if (e->handle == handle) return e;
    return {};
  }

  std::mutex lock_;
  std::vector<std::shared_ptr<RegistryEntry>> entries_;  // guarded by lock_
  int next_handle_ = 0;                                  // guarded by lock_
};

namespace {
CMyIPC g_ipc;
}

}  // namespace streamor

using streamor::g_ipc;

extern "C" {

COMPAT_EXPORT int Smr_Init(int* handle) {
  if (handle == nullptr) return -1;
  try {
    auto entry = std::make_shared<streamor::RegistryEntry>();
    entry->session = std::make_unique<streamor::tiny_rtsp>(&streamor::OnRtspFrame, entry.get());
    *handle = g_ipc.Add(std::move(entry));
    return 0;
  } catch (const std::exception& e) {
    streamor::DebugLine("Smr_Init failed: %s", e.what());
    return -1;
  }
}

COMPAT_EXPORT int Smr_Deinit(int* handle) {
  if (handle == nullptr) return -1;
  auto entry = g_ipc.Remove(*handle);
  if (!entry) return -1;
  *handle = 0;
  entry.reset();  // closes the session unless another caller still holds it
  return 0;
}

COMPAT_EXPORT int Smr_OpenStream(int handle, const char* url, int, int, const char* user, const char* password) {
  auto entry = g_ipc.Find(handle);
  if (!entry) return -1;
  {
    std::lock_guard lock(entry->lock);
    entry->firstFrameLatch = true;
    entry->baseTimestamp = 0;
  }
  try {
    entry->session->open(url, nullptr, user, password);
  } catch (const std::exception& e) {
    streamor::DebugLine("Smr_OpenStream failed: %s", e.what());
  }
  return handle;
}

COMPAT_EXPORT int Smr_CloseStream(int handle) {
  auto entry = g_ipc.Find(handle);
  if (!entry) return -1;
  try {
    entry->session->close();
  } catch (const std::exception& e) {
    streamor::DebugLine("Smr_CloseStream failed: %s", e.what());
  }
  return 0;
}

COMPAT_EXPORT int Smr_SetCallback(int handle, int value1, int value2, TStreamCallback callback) {
  auto entry = g_ipc.Find(handle);
  if (!entry) return -1;
  std::lock_guard lock(entry->lock);
  entry->callback = callback;
  entry->value1 = value1;
  entry->value2 = value2;
  return 0;
}

COMPAT_EXPORT int Smr_Release() {
  return 0;
}

COMPAT_EXPORT int Smr_GetErrCode() {
  return 0;
}

}  // extern "C"
