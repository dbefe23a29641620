#pragma once
// TDHRPC: the player port over DHPLAY.DLL (DHPLAY.h), told by its make's rules (MakeRPCore.h).
#include "client/sessions/MakeRPCore.h"

class TDHRPC : public TMakeRPC {
 public:
  TDHRPC();
  // The make's rules (tests read them).
  static const TMakeRules& Rules();
};
