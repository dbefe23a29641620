// A library of no code of its own that links what the discovery library links: its load and
// free in the benchmark are the system's part of every Get.
extern "C" __attribute__((visibility("default"))) int ScoutelFloor() {
  return 0;
}
