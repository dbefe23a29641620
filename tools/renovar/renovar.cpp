// The updater Renovar: renovar <TUpdaterArgs>. One instance at a time: a second one waits up to
// about 20 s for the first to end, and ends without doing anything when it does not.
#include <QApplication>
#include <chrono>
#include <thread>

#include "Main.h"
#include "Texts.h"
#include "compat/debug.h"
#include "compat/named_mutex.h"

int main(int argc, char** argv) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  while (compat::NamedMutex::Exists(renovar::kUpdaterMutex)) {
    if (steady_clock::now() - start > milliseconds(20000)) {
      compat::OutputDebugString("renovar: another updater still runs: ending");
      return 0;
    }
    std::this_thread::sleep_for(milliseconds(1000));
  }
  if (argc < 2) return 0;
  const std::optional<renovar::TUpdaterArgs> args = renovar::ReadUpdaterArgs(argv[1]);
  if (!args) {
    compat::OutputDebugString("renovar: the argument is not a JSON object: ending");
    return 0;
  }
  std::string error;
  std::unique_ptr<compat::NamedMutex> mutex = compat::NamedMutex::Create(renovar::kUpdaterMutex, &error);
  if (!mutex) compat::OutputDebugString("renovar: " + error);
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(renovar::kStartTitle);
  QApplication::setQuitOnLastWindowClosed(false);
  int rc = 0;
  {
    renovar::TfrmMain form(*args);
    form.show();
    rc = QApplication::exec();
  }
  mutex.reset();
  return rc;
}
