// Stavin: installs a device's web-client control when needed and hosts it logged in.
//   stavin ADDRESS USER [PASSWORD] COMMAND-PORT

#include <QApplication>

#include "StavinApp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  stavin::CStavinApp stavin;
  return stavin.InitInstance(argc, argv);
}
