#pragma once
// Messages between the message tests and compat_msg_peer.

#include "compat/message.h"

namespace compat::test {
inline constexpr UINT kHello = WM_APP + 1;
inline constexpr UINT kData = WM_APP + 2;
inline constexpr UINT kAck = WM_APP + 3;
}  // namespace compat::test
