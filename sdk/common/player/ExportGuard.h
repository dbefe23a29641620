#pragma once
// The one guard of the player stand-ins' exports: no exception leaves an export, a port number
// outside the ports gets the failure result (and error kErrPort).

#include <memory>

#include "sdk/common/player/PlayerEngine.h"

namespace sdkplayer {

template <class R, class F>
R Guard(R failure, F&& body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// body(Port&) on the port, or failure when there is no such port.
template <class R, class F>
R OnPort(Engine& engine, LONG port, R failure, F&& body) {
  return Guard(failure, [&]() -> R {
    std::shared_ptr<Port> p = engine.Get(port);
    if (!p) return failure;
    return body(*p);
  });
}

}  // namespace sdkplayer
