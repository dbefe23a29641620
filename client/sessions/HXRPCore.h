#pragma once
// THXRPC: the player port over HXPLAY.DLL (HXPLAY.h), told by its make's rules (MakeRPCore.h).
#include "client/sessions/MakeRPCore.h"

class THXRPC : public TMakeRPC {
 public:
  THXRPC();
  // The make's rules (tests read them).
  static const TMakeRules& Rules();
};
