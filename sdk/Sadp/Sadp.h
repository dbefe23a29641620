#pragma once
// Sadp (libSadp.so): stand-in for the Hik device-search library, speaking the simulator's LAN-search
// protocol (sdk/common/wire/SadpWire.h) over UDP to CORVEL_SADP_ENDPOINT ("address:port"; default
// the simulator's 127.0.0.1:37020).
//
// - SADP_Start_V30(callback, 0, 0) -> 1 when started (a second start restarts): one UDP socket and
//   a receive thread that hands every device answer, repeats included, to the callback as the
//   500-byte record, unless its nonce could not be kept (below). The callback runs on that thread
//   and must return fast.
// - SADP_SendInquiry() -> 1 when the inquiry was sent; it starts a new round of answers.
// - SADP_Stop() -> 1: ends the receive thread; once it returns no callback runs. SADP_Clearup() -> 1.
// - SADP_ModifyDeviceNetParam(mac, password, param) -> 1 when the device took the network
//   parameters (311-byte record), else 0 with the reason in SADP_GetLastError. The password goes
//   out only as a digest over the nonce of the device's last answer; a device not heard from since
//   the start cannot be modified. Waits up to 2000 ms for the device. The nonces of at most 4096
//   MACs are kept. A MAC that answered in the current round keeps its nonce, so every device
//   reported since the last inquiry can be modified until the next one; a new MAC takes the place
//   of the MAC that answered longest ago only when that one has not answered in this round, and
//   is otherwise neither kept nor reported (a flood of new MACs costs a bounded amount).
// - SADP_GetLastError() -> the last error of the calling thread (sadp_wire::kError*), 0 after a success.
// Nothing leaves a call or the callback as an exception.

#include <cstdint>

#include "compat/types.h"

using TSadpDeviceCallback = void(COMPAT_STDCALL*)(const unsigned char* record, void* user);

extern "C" {
COMPAT_EXPORT BOOL SADP_Start_V30(TSadpDeviceCallback callback, BOOL reserved, void* user);
COMPAT_EXPORT BOOL SADP_SendInquiry();
COMPAT_EXPORT BOOL SADP_Stop();
COMPAT_EXPORT BOOL SADP_Clearup();
COMPAT_EXPORT BOOL SADP_ModifyDeviceNetParam(const char* mac, const char* password, const void* param);
COMPAT_EXPORT DWORD SADP_GetLastError();
}
