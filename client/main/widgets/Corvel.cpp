// Corvel: the video-surveillance client. Module start-up, then the program block: a pending update
// goes to the updater, the language is settled, a second instance (with OneApp on) minimises the
// first and ends, and otherwise a staged configuration import is applied and the main window runs
// until it is closed.

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <memory>

#include "client/core/Translation.h"
#include "client/core/chinese.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/main/widgets/MainForm.h"
#include "client/main/widgets/ProgramBlock.h"
#include "client/sessions/AllRealPlayApi.h"
#include "compat/com.h"
#include "compat/message.h"
#include "compat/paths.h"

#if defined(__SANITIZE_THREAD__)
#include "compat/qt/ThreadSanitizer.h"

// In a ThreadSanitizer build: the rules for Qt, which is not built with the sanitizer (exported by
// the CMake target).
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return compat::qt::kQtProgramRaceRules;
}
#endif

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  // SIGTERM and SIGINT end the client as a close does, without the question. Installed first: the
  // sound library then keeps these handlers instead of putting its own in their place.
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  // The data home's lock: held until the program ends and handed to the client a restart starts.
  // Taken before any other thread runs (it reads and clears an environment variable).
  const std::unique_ptr<compat::HeldFile> home = corvel::program::HoldHome();
  // Module start-up: the player library (once per process: the first Hik port finds it bound)
  // and COM on this thread; the traditional-Chinese switch is read from the locale when the core
  // starts.
  AllRealPlayApi::EnsurePlayerLibrary();
  const bool com = SUCCEEDED(CoInitialize(nullptr));

  QApplication app(argc, argv);
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  const std::string first = argc > 1 ? argv[1] : "";

  corvel::MainStart start;
  start.Reload = first == "/Reload";
  start.HomeLock = home.get();
  const corvel::program::HandOff handoff = corvel::program::UpdateHandOff(first, compat::ProgramDir(), exe);
  if (handoff.result == corvel::program::HandOff::kEnd) return 0;
  start.UpdateSucceeded = handoff.result == corvel::program::HandOff::kUpdated;
  start.UpdaterFailure = handoff.failure;

  corvel::UseLanguage(corvel::program::SettleLanguage());
  QApplication::setApplicationName("Network Video Surveillance Software");

  // The configuration import staged by the parameter page is taken only by a start that runs
  // alone, before any manager reads its files; its language then holds.
  corvel::program::TInstance instance = corvel::program::ClaimInstance();
  if (instance.AnotherRuns) {
    if (HWND other = compat::FindWindow(corvel::program::kMainCaption)) compat::PostMessage(other, 0x0005, 1, 0);
    corvel::ShowPrompt(corvel::TranslateText("The software has been in operation!"), 5);
    return 0;
  }
  if (instance.Imported) corvel::CurrentLanguage = corvel::program::SettleLanguage();
  std::unique_ptr<compat::NamedMutex> mutex = std::move(instance.Mutex);
  start.InstanceMutex = &mutex;
  const int screen_width = app.primaryScreen() != nullptr ? app.primaryScreen()->geometry().width() : 0;
  start.NormalWindow = corvel::program::NormalWindowFlag(screen_width);

  int rc = 0;
  {
    corvel::TfrmMain window(start);
    if (window.LoggedIn()) window.show();
    QTimer stop_poll;
    QObject::connect(&stop_poll, &QTimer::timeout, [] {
      if (g_stop) QApplication::quit();
    });
    stop_poll.start(100);
    rc = app.exec();
  }
  mutex.reset();
  if (com) CoUninitialize();
  return rc;
}
