// A stand-in of the discovery library's ScoutelGetProp for the device dialog's tests: it appends
// its arguments to the file SCOUTEL_SCRIPT_LOG (one line a call) and answers from the file
// SCOUTEL_SCRIPT ("RESULT CHANNELS ALARM_IN ALARM_OUT"; without it the result 9).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scoutel/Scoutel.h"

LONG COMPAT_STDCALL ScoutelGetProp(BYTE Make, const char* Host, const char* User, const char* Password, DWORD Port,
                                   TDeviceProps* Props) {
  if (const char* log = std::getenv("SCOUTEL_SCRIPT_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "make=%u host=%s user=%s password=%s port=0x%08x sdkkeep=%u\n", Make, Host, User, Password,
                   static_cast<unsigned>(Port), Props->SdkKeep);
      std::fclose(f);
    }
  }
  int result = 9, channels = 0, in = 0, out = 0;
  if (const char* script = std::getenv("SCOUTEL_SCRIPT")) {
    if (FILE* f = std::fopen(script, "r")) {
      if (std::fscanf(f, "%d %d %d %d", &result, &channels, &in, &out) != 4) result = 9;
      std::fclose(f);
    }
  }
  if (result == 0) {
    Props->ChannelCount = static_cast<uint8_t>(channels);
    Props->AlarmInCount = static_cast<uint8_t>(in);
    Props->AlarmOutCount = static_cast<uint8_t>(out);
    Props->SdkKeep = 0;
  }
  return result;
}
