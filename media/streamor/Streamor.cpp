#include "media/streamor/Streamor.h"

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "compat/callback_slot.h"
#include "compat/export_guard.h"
#include "media/streamor/tiny_rtsp.h"

namespace streamor {
namespace {

// The user's frame callback with the two values passed back with it.
struct FrameTarget {
  TStreamCallback callback = nullptr;
  int value1 = 0;
  int value2 = 0;
};

// One session of the registry; the session's frames reach the user's callback through it.
struct RegistryEntry {
  int handle = 0;
  // Replaced by Smr_SetCallback from any thread; called on the parse thread per frame.
  compat::CallbackSlot<FrameTarget> callback;
  std::mutex lock;               // guards the two fields below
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
  {
    std::lock_guard lock(entry->lock);
    if (entry->firstFrameLatch && (timestampHigh != 0 || timestampLow > 1000000000u)) {
      entry->baseTimestamp = timestampLow;
      entry->firstFrameLatch = false;
    }
    info.timestamp = timestampLow - entry->baseTimestamp;
  }
  info.dataLength = static_cast<uint32_t>(length);
  entry->callback.Invoke(
      [&](const FrameTarget& target) { target.callback(target.value1, target.value2, type, data, &info); });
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
  return compat::GuardExport("Smr_Init", -1, [&] {
    if (handle == nullptr) return -1;
    auto entry = std::make_shared<streamor::RegistryEntry>();
    entry->session = std::make_unique<streamor::tiny_rtsp>(&streamor::OnRtspFrame, entry.get());
    *handle = g_ipc.Add(std::move(entry));
    return 0;
  });
}

COMPAT_EXPORT int Smr_Deinit(int* handle) {
  return compat::GuardExport("Smr_Deinit", -1, [&] {
    if (handle == nullptr) return -1;
    auto entry = g_ipc.Remove(*handle);
    if (!entry) return -1;
    *handle = 0;
    entry.reset();  // closes the session unless another caller still holds it
    return 0;
  });
}

COMPAT_EXPORT int Smr_OpenStream(int handle, const char* url, int, int, const char* user, const char* password) {
  return compat::GuardExport("Smr_OpenStream", handle, [&] {
    auto entry = g_ipc.Find(handle);
    if (!entry) return -1;
    {
      std::lock_guard lock(entry->lock);
      entry->firstFrameLatch = true;
      entry->baseTimestamp = 0;
    }
    entry->session->open(url, nullptr, user, password);
    return handle;
  });
}

COMPAT_EXPORT int Smr_CloseStream(int handle) {
  return compat::GuardExport("Smr_CloseStream", -1, [&] {
    auto entry = g_ipc.Find(handle);
    if (!entry) return -1;
    entry->session->close();
    return 0;
  });
}

COMPAT_EXPORT int Smr_SetCallback(int handle, int value1, int value2, TStreamCallback callback) {
  return compat::GuardExport("Smr_SetCallback", -1, [&] {
    auto entry = g_ipc.Find(handle);
    if (!entry) return -1;
    // Not under entry->lock: the wait for a call in flight must not hold what the frame path takes.
    if (callback == nullptr) {
      entry->callback.Clear();
    } else {
      entry->callback.Set({callback, value1, value2});
    }
    return 0;
  });
}

COMPAT_EXPORT int Smr_Release() {
  return 0;
}

COMPAT_EXPORT int Smr_GetErrCode() {
  return 0;
}

}  // extern "C"
