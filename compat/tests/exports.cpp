// Entries of every kind a library's export table holds, for compat::ExportTable: each must find
// what the system loader's lookup finds.
#define CORVEL_EXPORT __attribute__((visibility("default")))

extern "C" {
CORVEL_EXPORT int ExportedCall() {
  return 11;
}
CORVEL_EXPORT int exported_value = 7;
CORVEL_EXPORT __attribute__((weak)) int ExportedWeakCall() {
  return 12;
}
CORVEL_EXPORT thread_local int exported_per_thread = 3;

static int PickedCall() {
  return 13;
}
using PickedFn = int (*)();
static PickedFn PickCall() {
  return PickedCall;
}
CORVEL_EXPORT int ExportedIndirectCall() __attribute__((ifunc("PickCall")));
}
