// A library whose one import is defined nowhere: it loads only when imports are bound at their
// first call, and its other entry works as long as the import is never called.
extern "C" void corvel_entry_defined_nowhere();

extern "C" __attribute__((visibility("default"))) int UnboundImportCall(int call_it) {
  if (call_it) corvel_entry_defined_nowhere();
  return 7;
}
