/*
 * Keeps a list of the event-handling waits open on the GUI thread and a list of acts put off until
 * those waits are over. A TWaitScope adds its entry on construction and removes it on destruction;
 * the one that empties the list posts RunKept to the main loop. DeferUnderWait fills the second
 * list and RunKept drains it. Both lists live in the one TGuard, which has no lock, and an active
 * modal widget counts as a wait even without an entry.
 */
#include "client/core/widgets/WaitGuard.h"

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace corvel {
namespace {

struct TOpenWait {
  long Id;
  TWaitSite Site;
};

// The guard's state, touched on the GUI thread only.
struct TGuard {
  std::vector<TOpenWait> open;
  long next_id = 0;
  std::vector<std::pair<std::string, std::function<void()>>> kept;
  // True from the posting of RunKept until it starts, so at most one run is pending however many
  // waits end meanwhile.
  bool run_posted = false;
  int refused = 0;
  int deferred = 0;
  TWaitActHook hook;
  bool in_hook = false;
};

TGuard& Guard() {
  static TGuard g;
  return g;
}

bool OnGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

bool ModalShown() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
         QApplication::activeModalWidget() != nullptr;
}

void RunKept();

// The kept acts run from the main loop, never from inside a wait: a queued call (which a wait's
// own event handling may take; it then does nothing and the wait's end posts it again), and while
// only a dialog of someone else's exec is shown, again after 20 ms.
void PostKept(int AfterMs) {
  TGuard& g = Guard();
  if (g.run_posted || g.kept.empty()) return;
  g.run_posted = true;
  if (AfterMs > 0)
    QTimer::singleShot(AfterMs, QCoreApplication::instance(), [] { RunKept(); });
  else
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { RunKept(); }, Qt::QueuedConnection);
}

void RunKept() {
  TGuard& g = Guard();
  // Cleared before the early returns: were it left set, PostKept would turn down every later post
  // and the kept acts would stay undone.
  g.run_posted = false;
  if (g.kept.empty() || QCoreApplication::closingDown()) return;
  if (!g.open.empty()) return;  // the last wait's end posts it again
  if (ModalShown()) {
    PostKept(20);
    return;
  }
  // The list is emptied before the acts run, since an act may call DeferUnderWait again and change
  // it; what it adds waits for a later run.
  auto acts = std::move(g.kept);
  g.kept.clear();
  for (auto& [key, act] : acts) act();
}

}  // namespace

std::string TWaitSite::Name() const {
  const auto slash = File.find_last_of('/');
  std::string function = Function;
  // "void corvel::TfrmX::Y(int)" -> "TfrmX::Y"
  if (const auto paren = function.find('('); paren != std::string::npos) function.resize(paren);
  // Done after the parameters are cut off, since a space inside them, as in "F(unsigned int)",
  // would be taken for the end of the return type.
  if (const auto space = function.find_last_of(' '); space != std::string::npos) function.erase(0, space + 1);
  if (function.rfind("corvel::", 0) == 0) function.erase(0, 8);
  return (slash == std::string::npos ? File : File.substr(slash + 1)) + ":" + function;
}

TWaitScope::TWaitScope(std::source_location Where) {
  if (!OnGuiThread()) return;
  TGuard& g = Guard();
  // Ids start at 1, so an id_ of 0 marks a scope that registered nothing, and its destructor
  // returns at once.
  id_ = ++g.next_id;
  g.open.push_back({id_, {Where.function_name(), Where.file_name(), Where.line()}});
  if (!g.hook || g.in_hook) return;
  // The act comes as an event the wait handles, as the operator's would.
  const long id = id_;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [id] {
        TGuard& g = Guard();
        // Looked up by id because the wait may have ended before this event is handled; ids are
        // not reused, so a newer wait is not mistaken for it.
        const auto it = std::find_if(g.open.begin(), g.open.end(), [&](const TOpenWait& w) { return w.Id == id; });
        if (it == g.open.end() || !g.hook || g.in_hook) return;
        const TWaitSite site = it->Site;
        // Called through a copy, so the hook may replace or clear itself with SetWaitActHook while
        // it runs.
        const TWaitActHook hook = g.hook;
        g.in_hook = true;
        hook(site);
        Guard().in_hook = false;
      },
      Qt::QueuedConnection);
}

TWaitScope::~TWaitScope() {
  if (id_ == 0) return;
  TGuard& g = Guard();
  g.open.erase(std::remove_if(g.open.begin(), g.open.end(), [&](const TOpenWait& w) { return w.Id == id_; }),
               g.open.end());
  if (g.open.empty()) PostKept(0);
}

bool WaitOpen() {
  if (!OnGuiThread()) return false;
  return !Guard().open.empty() || ModalShown();
}

std::vector<TWaitSite> OpenWaits() {
  std::vector<TWaitSite> sites;
  if (!OnGuiThread()) return sites;
  for (const TOpenWait& w : Guard().open) sites.push_back(w.Site);
  return sites;
}

bool DeferUnderWait(const std::string& Key, std::function<void()> Act) {
  TGuard& g = Guard();
  const auto same = [&](const auto& k) { return k.first == Key; };
  if (!WaitOpen()) {
    g.kept.erase(std::remove_if(g.kept.begin(), g.kept.end(), same), g.kept.end());
    return false;
  }
  ++g.deferred;
  // A repeated Key keeps its place in the order: acts kept as A, B, A run as the second A and then
  // B, while deferred goes up by 3.
  const auto it = std::find_if(g.kept.begin(), g.kept.end(), same);
  if (it != g.kept.end())
    it->second = std::move(Act);
  else
    g.kept.emplace_back(Key, std::move(Act));
  if (g.open.empty()) PostKept(20);  // only someone else's modal dialog: no wait end will post it
  return true;
}

bool LeaveAsked() {
  return OnGuiThread() && !Guard().kept.empty();
}

bool RefusedUnderWait(const std::function<void()>& Tell) {
  if (!WaitOpen()) return false;
  ++Guard().refused;
  if (Tell) Tell();
  return true;
}

int RefusedActs() {
  return Guard().refused;
}

int DeferredActs() {
  return Guard().deferred;
}

void HandleEventsOnce(std::source_location Where) {
  const TWaitScope wait(Where);
  if (QCoreApplication::instance() != nullptr && !QCoreApplication::closingDown())
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool WaitWithMessagesFor(const std::function<bool()>& Done, uint32_t Milliseconds, std::source_location Where) {
  const TWaitScope wait(Where);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
  for (;;) {
    if (Done()) return true;
    // Done is tested first, so a condition met in the last round still gives true. The clock is
    // read only between rounds, so a slow event handler can stretch a wait of 100 ms past its
    // bound.
    if (Milliseconds > 0 && std::chrono::steady_clock::now() >= end) return false;
    if (QCoreApplication::instance() != nullptr && !QCoreApplication::closingDown())
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int ExecModal(QDialog* Dialog, std::source_location Where) {
  const TWaitScope wait(Where);
  return Dialog->exec();
}

void SetWaitActHook(TWaitActHook Hook) {
  Guard().hook = std::move(Hook);
}

}  // namespace corvel
