#pragma once
// The one engine of a player stand-in library: made at its first use, and freed (its ports
// closed, their threads joined) when the library is unloaded or the process ends, so that a leak
// check of a program that loads and unloads the libraries sees only real leaks. Define one at
// namespace scope in the library's source.
//
// A call that still comes after the free (a caller's static object closing its port at the end
// of the process) meets an engine made anew for it, never a freed one.

#include <functional>
#include <memory>
#include <mutex>

#include "sdk/common/player/PlayerEngine.h"

namespace sdkplayer {

class LibraryEngine {
 public:
  LibraryEngine(sdkmedia::Make make, int port_count, std::function<void(Engine&)> setup = {})
      : make_(make), port_count_(port_count), setup_(std::move(setup)) {}
  ~LibraryEngine() {
    engine_.reset();
    freed_ = true;
  }
  LibraryEngine(const LibraryEngine&) = delete;
  LibraryEngine& operator=(const LibraryEngine&) = delete;

  Engine& operator()() {
    if (freed_) return Late();
    std::call_once(once_, [this] { engine_ = Make(); });
    return *engine_;
  }

 private:
  std::unique_ptr<Engine> Make() const {
    auto e = std::make_unique<Engine>(make_, port_count_);
    if (setup_) setup_(*e);
    return e;
  }
  Engine& Late() const {
    static Engine* late = Make().release();
    return *late;
  }
  const sdkmedia::Make make_;
  const int port_count_;
  const std::function<void(Engine&)> setup_;
  std::once_flag once_;
  std::unique_ptr<Engine> engine_;
  bool freed_ = false;
};

}  // namespace sdkplayer
