// The main window's answers to the recorder, the updater and the restart request, and the
// sync plan of a device's camera children, against a recording view, the real settings file and a
// real operation log.

#include "client/main/MainEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "client/core/LogCore.h"
#include "client/core/MainMessages.h"
#include "client/core/SettingsFile.h"
#include "client/main/WaveAudio.h"
#include "client/main/tests/TestView.h"
#include "client/recording/RecordCore.h"
#include "client/sessions/StreamSession.h"
#include "tests/support/TestHome.h"

namespace {

using namespace corvel::mainwnd;
using corvel::mainwnd::test::TestView;
using corvel::test::HomeDir;
using namespace std::chrono_literals;

std::vector<corvel::TLogRecord> OperationRows(corvel::TLogClass& log) {
  log.Flush();
  std::vector<corvel::TLogRecord> rows;
  corvel::TLogFilter any;
  any.MT = corvel::kLogOperation;
  any.to = 1e6;  // every date
  int count = 0;
  auto result = log.OpenQuery(any, &count);
  corvel::TLogRecord row;
  while (result && log.NextRecord(result.get(), &row)) rows.push_back(row);
  log.CloseQuery(std::move(result));
  return rows;
}

TEST(MainEngine, HostPaddingAndTheRecordLine) {
  EXPECT_EQ(TMainEngine::PaddedHost("192.168.1.2"), "    192.168.1.2");
  EXPECT_EQ(TMainEngine::PaddedHost("192.168.100.200"), "192.168.100.200");
  EXPECT_EQ(TMainEngine::PaddedHost("camera.example.org"), "camera.example.org");
  EXPECT_EQ(TMainEngine::PaddedHost(""), std::string(15, ' '));
  EXPECT_EQ(TMainEngine::RecordStartedText("192.168.1.2", 2), "Record: Video source:     192.168.1.2, channel: 3");
}

TEST(MainEngine, CameraChildPlans) {
  const TCameraChildPlan grow = TMainEngine::PlanCameraChildren(4, 8);
  EXPECT_TRUE(grow.Remove.empty());
  EXPECT_EQ(grow.Append, (std::vector<std::string>{"Camera 04", "Camera 05", "Camera 06", "Camera 07"}));
  const TCameraChildPlan shrink = TMainEngine::PlanCameraChildren(8, 4);
  EXPECT_EQ(shrink.Remove, (std::vector<int>{7, 6, 5, 4}));
  EXPECT_TRUE(shrink.Append.empty());
  const TCameraChildPlan same = TMainEngine::PlanCameraChildren(4, 4);
  EXPECT_TRUE(same.Remove.empty() && same.Append.empty());
  EXPECT_EQ(TMainEngine::PlanCameraChildren(0, 1).Append, std::vector<std::string>{"Camera 00"});
  EXPECT_EQ(TMainEngine::PlanCameraChildren(2, -1).Remove, (std::vector<int>{1, 0}));
}

TEST(MainEngine, UpdateResultsAndTheRestartActOnce) {
  // The failure as the client speaks it (English here), in the event list, the prompt and the log.
  static const char kFailed[] = "Downloading the update package failed, please try again later!";
  struct Case {
    WPARAM result;
    bool failure_line;
    bool restart;
    const char* row;
  } cases[] = {{1000, true, false, kFailed},
               {1001, true, false, kFailed},
               {2000, false, true, "Soft update."},
               {5, false, false, nullptr}};
  for (const Case& c : cases) {
    corvel::WriteSettingInt("UPDATESOFT", 0);
    const auto db = HomeDir() / ("MSLog" + std::to_string(c.result) + ".db");
    corvel::TLogClass log(db.string(), 3600 * 1000);
    TestView view;
    TMainEngine engine(view, {&log, [] { return std::string("admin"); }, {}, {}});
    engine.WMUpdateResult(c.result);
    EXPECT_EQ(view.lines.Lines().size(), c.failure_line ? 1u : 0u) << c.result;
    if (c.failure_line) {
      EXPECT_EQ(view.lines.Lines()[0].Text, kFailed);
      EXPECT_EQ(view.lines.Lines()[0].Kind, kEventPreview);
      EXPECT_EQ(view.prompts, (std::vector<std::pair<std::string, int>>{{kFailed, 5}}));
    }
    EXPECT_EQ(view.restarts, c.restart ? 1 : 0) << c.result;
    EXPECT_EQ(corvel::ReadSettingInt("UPDATESOFT", 0), c.restart ? 1 : 0) << c.result;
    const auto rows = OperationRows(log);
    ASSERT_EQ(rows.size(), c.row ? 1u : 0u) << c.result;
    if (c.row) {
      EXPECT_EQ(rows[0].DESC, c.row);
      EXPECT_EQ(rows[0].ST, 1);
      EXPECT_EQ(rows[0].USER, "admin");
    }
  }

  // WM_RESTART_APP twice, after a ready package too: one restart.
  TestView view;
  TMainEngine engine(view, {});
  EXPECT_TRUE(engine.WMRestartApp());
  EXPECT_FALSE(engine.WMRestartApp());
  engine.WMUpdateResult(2000);
  EXPECT_EQ(view.restarts, 1);
}

TEST(MainEngine, RecorderEvents) {
  TestView view;
  corvel::TLogClass log((HomeDir() / "MSLog.db").string(), 3600 * 1000);
  std::vector<std::pair<void*, int>> overlays;
  TMainEngine engine(view, {&log, {}, [&](void* node, int image) { overlays.emplace_back(node, image); }, {}});
  TNetDVRDirect reader;
  reader.Host = "192.168.1.2";
  reader.Port = 8000;
  reader.Channel = 2;
  view.layout = 4;
  view.cells[{"", 2}] = {6, 3, 1};  // a reader of no entry; 6 is outside the layout

  engine.RecordCoreEvent(nullptr, corvel::REC_EVENT_STARTED, 0, &reader);
  engine.RecordCoreEvent(nullptr, corvel::REC_EVENT_STATE, 1, &reader);
  view.RunPosted();
  ASSERT_EQ(view.lines.Lines().size(), 1u);
  EXPECT_EQ(view.lines.Lines()[0].Text, "Record: Video source:     192.168.1.2, channel: 3");
  EXPECT_EQ(view.lines.Lines()[0].Kind, kEventSystem);
  EXPECT_EQ(view.record_buttons, (std::vector<std::pair<int, bool>>{{3, true}}));
  EXPECT_TRUE(overlays.empty());  // not a manual recording

  // A manual recording with a tree node: its overlay follows the state.
  int node = 0;
  reader.RecordType = 2;
  reader.ManualRecording = true;
  reader.TreeNode = &node;
  engine.RecordCoreEvent(nullptr, corvel::REC_EVENT_STATE, 0, &reader);
  view.RunPosted();
  EXPECT_EQ(view.record_buttons.back(), std::make_pair(3, false));
  EXPECT_EQ(overlays, (std::vector<std::pair<void*, int>>{{&node, 0}}));

  // While a group switches or the window is quiet, a line is held (once however often it comes)
  // and shown once neither is so; a state is not held. A line posted before the switch began and
  // run during it is held too.
  engine.RecordCoreEvent(nullptr, corvel::REC_EVENT_STARTED, 0, &reader);
  view.group_switching = true;
  view.RunPosted();
  TNetDVRDirect other;
  other.Host = "192.168.1.2";
  other.Channel = 5;
  engine.RecordCoreEvent(nullptr, corvel::REC_EVENT_STARTED, 0, &other);
  engine.RecordCoreEvent(nullptr, corvel::REC_EVENT_STARTED, 0, &other);
  view.group_switching = false;
  view.quiet = true;
  engine.RecordCoreEvent(nullptr, corvel::REC_EVENT_STATE, 1, &reader);
  engine.ShowHeld();  // still quiet
  view.quiet = false;
  EXPECT_EQ(view.RunPosted(), 0);
  EXPECT_EQ(view.lines.Lines().size(), 1u);
  EXPECT_EQ(engine.HeldCount(), 2u);
  engine.ShowHeld();
  view.RunPosted();
  ASSERT_EQ(view.lines.Lines().size(), 3u);
  std::multiset<std::string> texts;
  for (const auto& line : view.lines.Lines()) texts.insert(line.Text);
  EXPECT_EQ(texts, (std::multiset<std::string>{"Record: Video source:     192.168.1.2, channel: 3",
                                               "Record: Video source:     192.168.1.2, channel: 3",
                                               "Record: Video source:     192.168.1.2, channel: 6"}));
  EXPECT_EQ(engine.HeldCount(), 0u);
  EXPECT_EQ(view.record_buttons.size(), 2u);
  EXPECT_TRUE(OperationRows(log).empty());

  // The index error: the 10 s prompt, the row and WM_RESTART_APP.
  engine.RecordCoreEvent(nullptr, corvel::REC_EVENT_INDEX_ERROR, 0, nullptr);
  view.RunPosted();
  EXPECT_EQ(view.prompts,
            (std::vector<std::pair<std::string, int>>{{"Index error, you must restart the software.", 10}}));
  const auto rows = OperationRows(log);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ST, 2);
  EXPECT_EQ(rows[0].USER, "system");
  EXPECT_EQ(rows[0].DESC, "Index error, restart software.");
  ASSERT_TRUE(view.loop.RunUntil([&] { return !view.messages.empty(); }, 10s));
  EXPECT_EQ(view.messages[0].msg, WM_RESTART_APP);
}

// The recorder's journal cannot be written (its place taken by a folder): the recorder's event
// reaches the window as one system line with the error icon and one notice, naming the folder.
TEST(MainEngine, AJournalTheRecorderCannotWriteIsALineAndANotice) {
  TestView view;
  TMainEngine engine(view, {});
  const std::filesystem::path folder = HomeDir() / "data";
  std::filesystem::create_directories(folder / "recordings.jnl" / "in the way");
  corvel::TRecordCore core(nullptr, nullptr, folder);
  core.OnRecordEvent = [&](corvel::TRecordCore* sender, int code, uint8_t value, TNetDVRDataBase* reader) {
    engine.RecordCoreEvent(sender, code, value, reader);
  };
  core.SetActive(true);
  ASSERT_TRUE(view.loop.RunUntil(
      [&] {
        view.RunPosted();
        return !view.notices.empty();
      },
      10s));
  core.SetActive(false);
  view.RunPosted();
  const std::string text = "Record: The record journal in " + folder.string() + " cannot be written; recording goes on";
  EXPECT_EQ(view.notices, (std::vector<std::pair<std::string, int>>{{text, 10}}));
  ASSERT_EQ(view.lines.Lines().size(), 1u);
  EXPECT_EQ(view.lines.Lines()[0].Text, text);
  EXPECT_EQ(view.lines.Lines()[0].Kind, kEventSystem);
  EXPECT_EQ(view.lines.Lines()[0].Image, 2);
  EXPECT_TRUE(view.prompts.empty());
}

// A record drive that refuses renames: one system line with the error icon and one notice, naming
// the drive.
TEST(MainEngine, ADriveThatRefusesRenamesIsALineAndANotice) {
  TestView view;
  TMainEngine engine(view, {});
  engine.RecordCoreEvent(nullptr, corvel::REC_EVENT_RENAME_REFUSED, 'E', nullptr);
  view.RunPosted();
  const std::string text =
      "Record: The record drive E: refuses renames: its recordings keep their planned lengths in their names";
  EXPECT_EQ(view.notices, (std::vector<std::pair<std::string, int>>{{text, 10}}));
  ASSERT_EQ(view.lines.Lines().size(), 1u);
  EXPECT_EQ(view.lines.Lines()[0].Text, text);
  EXPECT_EQ(view.lines.Lines()[0].Kind, kEventSystem);
  EXPECT_EQ(view.lines.Lines()[0].Image, 2);
}

TEST(MainEngine, TalkValuesPerAudioKind) {
  // out: channels, format, rate, buffer bytes, buffer count; in: ms, channels, rate, format.
  using Values = std::tuple<bool, int, int, int, int, int, int, int, int, int>;
  auto of = [](int kind) {
    const TTalkValues v = TalkValuesOf(kind);
    return Values{v.PlayerSound,    v.OutChannels, v.OutFormat,  v.OutRate, v.OutBufferBytes,
                  v.OutBufferCount, v.InPacketMs,  v.InChannels, v.InRate,  v.InFormat};
  };
  EXPECT_EQ(of(0), (Values{false, 1, 0, 1, 4096, 10, 25, 1, 1, 0}));
  for (int kind : {10, 12, 32}) EXPECT_EQ(of(kind), (Values{false, 1, 0, 1, 4096, 10, 50, 1, 1, 0})) << kind;
  EXPECT_EQ(of(19), (Values{false, 1, 0, 0, 4096, 10, 8, 1, 0, 0}));
  EXPECT_TRUE(std::get<0>(of(16)));
  for (int kind : {1, 7, 255}) EXPECT_EQ(of(kind), (Values{false, 1, 2, 1, 4096, 10, 25, 1, 1, 2})) << kind;
}

}  // namespace
