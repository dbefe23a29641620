#pragma once
// TXMRPC: the player port over XMPLAY.DLL (XMPLAY.h), told by its make's rules (MakeRPCore.h).
#include "client/sessions/MakeRPCore.h"

class TXMRPC : public TMakeRPC {
 public:
  TXMRPC();
  // The make's rules (tests read them).
  static const TMakeRules& Rules();
};
