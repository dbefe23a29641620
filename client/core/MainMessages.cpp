#include "client/core/MainMessages.h"

#include <map>
#include <mutex>

#include "compat/message.h"

namespace corvel::mainwnd {

namespace {

// Posted texts are named by an id below 65536, where no text of the process lies (the lowest
// pages are never mapped); a line whose window discards it leaves its copy here, so the store
// drops the oldest beyond a bound.
constexpr size_t kMaxPending = 1024;
constexpr uintptr_t kMaxId = 0xFFFF;

struct Line {
  std::string text;
  std::function<bool()> wanted;
};

struct Store {
  std::mutex lock;
  std::map<uintptr_t, Line> texts;  // guarded by lock
  uintptr_t next = 1;               // guarded by lock
};

Store& TheStore() {
  static Store* s = new Store;  // outlives every thread that posts at exit
  return *s;
}

}  // namespace

bool PostEventLine(HWND Window, int Kind, int Icon, const std::string& Text, std::function<bool()> StillWanted) {
  Store& s = TheStore();
  uintptr_t id = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    while (s.texts.size() >= kMaxPending) s.texts.erase(s.texts.begin());
    do {
      id = s.next;
      s.next = s.next == kMaxId ? 1 : s.next + 1;
    } while (s.texts.count(id) != 0);
    s.texts.emplace(id, Line{Text, std::move(StillWanted)});
  }
  if (compat::PostMessage(Window, WM_ADD_EVENT_LINE, EventLineParam(Kind, Icon), static_cast<LPARAM>(id))) return true;
  std::lock_guard<std::mutex> g(s.lock);
  s.texts.erase(id);
  return false;
}

std::optional<std::string> EventLineText(LPARAM lParam) {
  const auto v = static_cast<uintptr_t>(lParam);
  if (v == 0) return std::nullopt;
  if (v <= kMaxId) {
    Store& s = TheStore();
    Line line;
    {
      std::lock_guard<std::mutex> g(s.lock);
      auto it = s.texts.find(v);
      if (it == s.texts.end()) return std::nullopt;
      line = std::move(it->second);
      s.texts.erase(it);
    }
    // Asked outside the store's lock: it may take locks of its own.
    if (line.wanted && !line.wanted()) return std::nullopt;
    return std::move(line.text);
  }
  return std::string(reinterpret_cast<const char*>(v));
}

size_t PendingEventLines() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  return s.texts.size();
}

}  // namespace corvel::mainwnd
