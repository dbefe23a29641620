// Stavin: installs a device's web-client control when needed and hosts it logged in.
//   stavin ADDRESS USER [PASSWORD] COMMAND-PORT

#include <QApplication>

#include "tools/stavin/StavinApp.h"

#if defined(__SANITIZE_ADDRESS__)
// On a real X server Qt opens a D-Bus connection (accessibility) whose buffers libdbus keeps to
// the end of the process (the test programs suppress the same).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so.3\n";
}
#endif

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  stavin::CStavinApp stavin;
  return stavin.InitInstance(argc, argv);
}
