// The stream-open result handler: a failed asynchronous open against the simulated NVR puts
// the event line on the main window's thread, with its own copy of the text; nothing while the
// window is quiet or for a device the tree does not know.

#include <thread>

#include "client/core/MainMessages.h"
#include "client/main/StreamOpenResult.h"
#include "client/sessions/tests/StreamFixture.h"
#include "compat/message.h"

namespace {

using namespace streamtest;
using namespace corvel::mainwnd;

struct Line {
  WPARAM wparam;
  std::string text;
  std::thread::id thread;
};

using StreamOpenResultTest = StreamFixture;

TEST_F(StreamOpenResultTest, FailedOpenPostsTheEventLine) {
  Start();
  compat::MessageLoop loop;
  std::vector<Line> lines;
  HWND wnd = compat::CreateMessageWindow(loop, [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_ADD_EVENT_LINE) lines.push_back({w, EventLineText(l).value_or("?"), std::this_thread::get_id()});
    return 0;
  });
  std::atomic<bool> quiet{false};
  compat::LoopSignal handled(loop);  // OnOpened runs on the manager's thread
  TfrmMain::StreamOpenResult handler(
      wnd,
      [&](const std::string& host, int port, int channel) -> std::optional<std::pair<std::string, std::string>> {
        if (host != session_->Host || port != session_->Port) return std::nullopt;
        return std::make_pair(std::string("NVR"), channel == 0 ? std::string("Gate") : std::string("Other"));
      },
      &quiet);
  mgr_->OnOpened = [&](TNetSubChannel* s, TNetDVRDataBase* r, bool ok) {
    handler.Handle(s, r, ok);
    handled.Raise();
  };
  mgr_->SetActive(true);
  ASSERT_EQ(sim_->Control("fault dvr 32 1 result=-1"), "ok");
  auto* r = MakeReader(0, 0);
  ASSERT_TRUE(mgr_->AddReader(r));
  ASSERT_TRUE(mgr_->OpenSubChannel(r, false, true));
  ASSERT_TRUE(loop.RunUntil([&] { return !lines.empty(); }, 10s));
  EXPECT_EQ(lines[0].wparam, 0x20000u);
  EXPECT_EQ(EventLineKind(lines[0].wparam), kEventPreview);
  EXPECT_EQ(EventLineIcon(lines[0].wparam), 2);
  EXPECT_EQ(lines[0].text, "Watch video source NVR_Gate timeout! The software will automatically reconnect.");
  EXPECT_EQ(lines[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(r->IsDeviceActive());
  EXPECT_FALSE(r->Opened);

  // Quiet: the open fails again and nothing is posted.
  quiet = true;
  const uint64_t before = handled.Count();
  ASSERT_TRUE(mgr_->OpenSubChannel(r, false, true));
  ASSERT_TRUE(loop.RunUntil([&] { return handled.Count() > before; }, 10s));
  loop.RunPending();
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(PendingEventLines(), 0u);

  mgr_->RemoveReader(r);
  mgr_->ReleaseReader(r);
  mgr_->SetActive(false);
  compat::DestroyWindow(wnd);
}

// The camera closes (its reader removed) between the failed open and the line's turn on the UI
// thread: the line is dropped, not shown for a camera that is gone.
TEST_F(StreamOpenResultTest, ALineForAReaderRemovedMeanwhileIsDropped) {
  Start();
  compat::MessageLoop loop;
  std::vector<std::string> lines;
  int messages = 0;
  HWND wnd = compat::CreateMessageWindow(loop, [&](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
    if (msg != WM_ADD_EVENT_LINE) return 0;
    ++messages;
    if (auto text = EventLineText(l)) lines.push_back(*text);
    return 0;
  });
  std::atomic<bool> quiet{false};
  std::atomic<int> handled{0};
  TfrmMain::StreamOpenResult handler(
      wnd,
      [&](const std::string&, int, int) -> std::optional<std::pair<std::string, std::string>> {
        return std::make_pair(std::string("NVR"), std::string("Gate"));
      },
      &quiet);
  handler.BindTo(*mgr_);
  mgr_->OnOpened = [&](TNetSubChannel* s, TNetDVRDataBase* r, bool ok) {
    handler.Handle(s, r, ok);
    handled++;
  };
  mgr_->SetActive(true);
  ASSERT_EQ(sim_->Control("fault dvr 32 1 result=-1"), "ok");
  auto* kept = MakeReader(0, 0);
  auto* gone = MakeReader(0, 0);
  ASSERT_TRUE(mgr_->AddReader(kept));
  ASSERT_TRUE(mgr_->AddReader(gone));
  // Both opens fail; no message is taken until both lines are posted.
  ASSERT_TRUE(mgr_->OpenSubChannel(kept, false, true));
  ASSERT_TRUE(mgr_->OpenSubChannel(gone, false, true));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (handled < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(handled.load(), 2);
  mgr_->RemoveReader(gone);
  ASSERT_TRUE(loop.RunUntil([&] { return messages >= 2; }, 10s));
  EXPECT_EQ(lines.size(), 1u);  // the kept reader's
  EXPECT_EQ(PendingEventLines(), 0u);
  mgr_->ReleaseReader(gone);
  mgr_->RemoveReader(kept);
  mgr_->ReleaseReader(kept);
  mgr_->SetActive(false);
  compat::DestroyWindow(wnd);
}

TEST(MainMessages, EventLineTexts) {
  EXPECT_EQ(WM_ADD_EVENT_LINE, 4031u);
  EXPECT_EQ(EventLineParam(kEventPreview, 2), 0x20000u);
  // A same-thread sender's pointer is read as it stands; a posted copy is taken once.
  const char text[] = "System line";
  EXPECT_EQ(EventLineText(reinterpret_cast<LPARAM>(text)), "System line");
  EXPECT_FALSE(PostEventLine(nullptr, kEventSystem, 1, "lost"));
  EXPECT_EQ(PendingEventLines(), 0u);
  EXPECT_EQ(TfrmMain::StreamOpenResult::LineText("A", "B"),
            "Watch video source A_B timeout! The software will automatically reconnect.");
}

}  // namespace
