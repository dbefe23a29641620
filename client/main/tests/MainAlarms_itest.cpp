// The alarm hand-over: the flag tables of a session's reports, and a motion alarm of the simulated
// Hik device travelling through the real alarm engine to the cell mark, the alarm-log row, the
// event line and every linkage action (the mail at aiosmtpd, the upload at pyftpdlib under
// host/YYYY-MM-DD on the set FTP port, the popup and e-map messages, the alarm recording).

#include "client/main/MainAlarms.h"

#include <gtest/gtest.h>

#include <mutex>
#include <tuple>

#include "client/admin/AlarmClass.h"
#include "client/admin/MailCore.h"
#include "client/core/DeviceTree.h"
#include "client/core/LogCore.h"
#include "client/core/MainMessages.h"
#include "client/core/SettingsFile.h"
#include "client/main/MainEngine.h"
#include "client/main/MainEvents.h"
#include "client/main/RSCore.h"
#include "client/main/tests/TestView.h"
#include "client/recording/tests/RecorderFixture.h"
#include "compat/atomicfile.h"
#include "testbed/peers/ScriptPeer.h"

namespace {

using namespace corvel::mainwnd;
using corvel::mainwnd::test::TestView;
using corvel::test::HomeDir;
using corvel::test::WaitFor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Alarm = std::tuple<int, int, int>;  // type, index, state

struct FlagCase {
  const char* name;
  int kind;
  int channels;
  int alarm_inputs;
  std::vector<int> raised;  // flag indexes holding 1
  std::vector<int> twos;    // flag indexes holding 2 (not a flag)
  int count;                // the report's count
  std::vector<Alarm> expected;
};

TEST(MainAlarmsFlags, TablesOfKindsBoundsAndCounts) {
  std::vector<int> all64;
  std::vector<Alarm> sixteen;
  for (int i = 0; i < 64; ++i) all64.push_back(i);
  for (int i = 0; i < 16; ++i) sixteen.emplace_back(0, i, 0);
  const std::vector<FlagCase> cases = {
      {"64 flags: only the first 16 (alarm inputs)", 0, 4, 64, all64, {}, 64, sixteen},
      {"motion 2 and 7 of 4 channels", 3, 4, 0, {2, 7}, {}, 64, {{1, 2, 0}}},
      {"4 flags for 16 channels: nothing past the report", 3, 16, 0, {1, 3, 4, 9}, {}, 4, {{1, 1, 0}, {1, 3, 0}}},
      {"video loss; a byte of 2 is no flag", 2, 8, 0, {0, 7, 8}, {3}, 64, {{2, 0, 0}, {2, 7, 0}}},
      {"alarm inputs bounded by their count", 0, 16, 2, {0, 1, 2}, {}, 64, {{0, 0, 0}, {0, 1, 0}}},
      {"disk full", 1, 4, 0, {1}, {}, 64, {{3, 1, 2}}},
      {"disk error", 5, 4, 0, {0}, {}, 64, {{3, 0, 1}}},
      {"a kind without a row", 4, 16, 16, {0, 1}, {}, 64, {}},
      {"no flags", 3, 4, 0, {0}, {}, 0, {}},
  };

  TDVRMgr sessions;
  for (const FlagCase& c : cases) {
    TestView view;
    std::vector<Alarm> got;
    TMainAlarms::TParts parts;
    parts.Forward = [&](uint8_t type, const std::string& host, uint16_t port, uint8_t index, uint8_t state) {
      EXPECT_EQ(host, "10.1.2.3");
      EXPECT_EQ(port, 8000);
      got.emplace_back(type, index, state);
    };
    TMainAlarms alarms(view, parts);
    auto session = sessions.CreateDevice(0, 1);
    session->SetHost("10.1.2.3");
    session->Port = 8000;
    session->ChannelCount = static_cast<uint8_t>(c.channels);
    session->AlarmInCount = static_cast<uint8_t>(c.alarm_inputs);
    // The report sits in a longer buffer whose tail is all 1: a read past Count shows.
    std::vector<uint8_t> buffer(80, 1);
    std::fill(buffer.begin(), buffer.begin() + c.count, 0);
    for (int i : c.raised) buffer[static_cast<size_t>(i)] = 1;
    for (int i : c.twos) buffer[static_cast<size_t>(i)] = 2;
    alarms.DeviceAlarmEvent(session.get(), c.kind, buffer.data(), c.count);
    EXPECT_EQ(got, c.expected) << c.name;

    // Quiet: nothing at all.
    got.clear();
    view.quiet = true;
    alarms.DeviceAlarmEvent(session.get(), c.kind, buffer.data(), c.count);
    EXPECT_TRUE(got.empty()) << c.name;
  }
}

class MainAlarmsTest : public corvel::rectest::RecorderFixture {
 protected:
  void SetUp() override {
    RecorderFixture::SetUp();
    Start();
    core_->AlarmLen = 10;
    core_->SetActive(true);
    ASSERT_TRUE(WaitPasses(1));
    tree_ = std::make_unique<corvel::TDeviceManager>(HomeDir() / "DevData.xml");
    corvel::TNetDVR* d = tree_->AddLayer(true)->AddDevice();
    d->Host = session_->Host;
    d->Port = static_cast<uint16_t>(session_->Port);
    d->DVRName = "Front NVR";
    d->ChannelCount = session_->ChannelCount;
    d->CameraNames = {"Gate", "Yard"};
    device_ = d;
    session_->TreeGUID = d->GUID;  // the session is the entry of this device
    alarm_log_ = std::make_unique<corvel::TLogClass>((HomeDir() / "AlarmLog.db").string(), 3600 * 1000);
    view_.cells[{session_->TreeGUID, 0}] = {12, 2};  // 12 lies outside the 9-cell layout
  }
  void TearDown() override {
    // The engine's thread and the session's alarms call the hand-over: they stop first.
    if (engine_) engine_->SetActive(false);
    engine_.reset();
    if (session_) session_->SetActive(false);
    alarms_.reset();
    ftp_.reset();
    mail_.reset();
    RecorderFixture::TearDown();
  }
  TMainAlarms& MakeAlarms() {
    TMainAlarms::TParts parts;
    parts.Alarms = engine_.get();
    parts.Tree = tree_.get();
    parts.Sessions = devices_.get();
    parts.Streams = streams_.get();
    parts.Recorder = core_.get();
    parts.Mail = mail_.get();
    parts.FTP = ftp_.get();
    parts.AlarmLog = alarm_log_.get();
    parts.Marks = &marks_;
    parts.UploadFile = [this](const std::string&, int, int channel) {
      const fs::path file = HomeDir() / ("clip" + std::to_string(channel) + ".jpg");
      EXPECT_TRUE(compat::WriteFileAtomically(file, std::string(5000, 'j')));
      return file.string();
    };
    parts.ShowNotice = [this](const std::string& text, const std::string& caption, int ms) {
      std::lock_guard<std::mutex> g(notice_lock_);
      notices_.push_back(caption + "|" + text + "|" + std::to_string(ms));
    };
    alarms_ = std::make_unique<TMainAlarms>(view_, parts);
    return *alarms_;
  }
  int AlarmRows(uint8_t sub_type) {
    alarm_log_->Flush();
    corvel::TLogFilter f;
    f.MT = corvel::kLogAlarm;
    f.ST = sub_type;
    f.to = 1e6;  // every date
    int count = 0;
    alarm_log_->CloseQuery(alarm_log_->OpenQuery(f, &count));
    return count;
  }

  TestView view_;
  TAlarmMarks marks_{81};
  std::unique_ptr<corvel::TDeviceManager> tree_;
  corvel::TNetDVR* device_ = nullptr;
  std::unique_ptr<corvel::TLogClass> alarm_log_;
  std::unique_ptr<TMailThread> mail_;
  std::unique_ptr<TFTPThread> ftp_;
  std::unique_ptr<TAlarmTaskMgr> engine_;
  std::unique_ptr<TMainAlarms> alarms_;
  std::mutex notice_lock_;
  std::vector<std::string> notices_;  // guarded by notice_lock_
};

TEST_F(MainAlarmsTest, AMotionAlarmReachesTheCellTheLogsAndEveryAction) {
  corvel::testbed::SmtpPeer smtp(corvel::test::BinDir(), HomeDir() / "smtp", {});
  ASSERT_TRUE(smtp.Start()) << smtp.error();
  corvel::testbed::FtpPeer ftp(corvel::test::BinDir(), HomeDir() / "ftp", {});
  ASSERT_TRUE(ftp.Start()) << ftp.error();
  corvel::WriteSettingString("MailAddr", "127.0.0.1");
  corvel::WriteSettingInt("MailPort", smtp.port());
  corvel::WriteSettingString("MailSendAddr", "nvr@corvel.test");
  corvel::WriteSettingString("MailRecvAddr", "guard@corvel.test");
  corvel::WriteSettingString("FTPServer", "127.0.0.1");
  corvel::WriteSettingInt("FTPPort", ftp.port());
  corvel::WriteSettingString("FTPUser", "user");
  corvel::WriteSettingString("FTPPassWord", "password");
  mail_ = std::make_unique<TMailThread>();
  TFTPThread::TTimings timings;
  timings.FirstWait = 100ms;
  timings.Interval = 300ms;
  timings.ConnectFailWait = 300ms;
  timings.BeforeQuit = 0ms;
  ftp_ = std::make_unique<TFTPThread>(HomeDir() / "FTPInfo.dat", timings);

  engine_ = std::make_unique<TAlarmTaskMgr>(devices_.get(), HomeDir() / "AlarmDef.xml");
  TAlarmTask* task = engine_->AddTask();
  task->Host = session_->Host;
  task->Port = static_cast<uint16_t>(session_->Port);
  task->AlarmChannel = 0;
  TAlarmDef* def = task->NewDef();
  def->In.Type = aiMotion;
  def->Out.ShowWord = 1;
  def->Out.ShowVideo = 1;
  def->Out.CapImgCount = 3;
  def->Out.EMap = 1;
  def->Out.RecordCam = 2;  // records camera 2 (channel 1)
  def->Out.UpToFTP = 1;
  def->Out.SendMail = 1;
  ASSERT_TRUE(engine_->SaveToFile());
  TMainAlarms& alarms = MakeAlarms();
  alarms.BindSession(*session_);
  // WM_SETTINGS_CHANGED 100 hands the workers their settings; 101 reloads the file, binds and starts.
  EXPECT_TRUE(TMainEngine::WMSettingsChanged(100, mail_.get(), ftp_.get(), engine_.get(), alarms));
  EXPECT_FALSE(engine_->Active());
  EXPECT_FALSE(TMainEngine::WMSettingsChanged(101, mail_.get(), ftp_.get(), engine_.get(), alarms));
  EXPECT_FALSE(TMainEngine::WMSettingsChanged(7, nullptr, nullptr, nullptr, alarms));
  ASSERT_TRUE(engine_->Active());
  ASSERT_TRUE(devsim::testing::WaitForLog(*sim_, "dvr", "alarm open", 10000));

  // Motion on the device's first camera.
  ASSERT_EQ(sim_->Control("alarm dvr 3 1"), "ok sent=1");
  // The recorder's count is its thread's: looked at again and again, the loop and the view kept running.
  ASSERT_TRUE(WaitFor(
      [&] {
        view_.loop.RunPending();
        view_.RunPosted();
        return !view_.lines.Lines().empty() && !view_.alarm_buttons.empty() && core_->Thread()->RecordingCount() == 1 &&
               view_.messages.size() >= 2;
      },
      20s));
  // The first cell of the layout that shows the camera is marked (not cell 12), then cleared.
  EXPECT_EQ(view_.alarm_buttons, (std::vector<std::pair<int, bool>>{{2, true}}));
  EXPECT_TRUE(marks_.IsSet(2));
  EXPECT_EQ(marks_.Expire(compat::GetTickCount() + 10001), std::vector<int>{2});
  EXPECT_EQ(view_.lines.Lines()[0].Text, "Video Device Front NVR, Channel Gate, Alarm Type Video Motion");
  EXPECT_EQ(view_.lines.Lines()[0].Kind, kEventSystem);
  EXPECT_EQ(AlarmRows(2), 1);  // sub type = alarm type 1 + 1

  // Popup (capture count in the low byte, channel in the high 16 bits) and e-map.
  ASSERT_EQ(view_.messages.size(), 2u);
  EXPECT_EQ(view_.messages[0].msg, WM_SHOW_EMAP);
  EXPECT_EQ(view_.messages[0].wparam, reinterpret_cast<WPARAM>(device_));
  EXPECT_EQ(view_.messages[0].lparam, 0);
  EXPECT_EQ(view_.messages[1].msg, WM_ALARM_POPUP_VIDEO);
  EXPECT_EQ(view_.messages[1].lparam, 3);

  // The motion recording of channel 1 through a reader made for it.
  corvel::TRecordThread* recorder = core_->Thread();
  TNetDVRDataBase* reader = recorder->FindRecording(session_.get(), 3, 1);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->RecordType, 3);
  {
    std::lock_guard<std::mutex> g(notice_lock_);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0],
              "Alarm information|Video Device " + session_->Host + ", Channel 1, Type Video Motion\r|5000");
  }

  // The mail and the upload at the real servers.
  ASSERT_TRUE(WaitFor([&] { return !smtp.Messages().empty(); }, 30s));
  std::string mail;
  compat::ReadWholeFile(smtp.Messages()[0], &mail);
  EXPECT_NE(mail.find("guard@corvel.test"), std::string::npos);
  const fs::path uploaded = ftp.root() / session_->Host / "2024-01-01" / "clip0.jpg";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(uploaded) && fs::file_size(uploaded) == 5000; }, 30s))
      << ftp_->LastError();
}

TEST_F(MainAlarmsTest, ASecondRecordActionExtendsTheRecordingAndOnlyAMadeReaderIsRecorded) {
  TMainAlarms& alarms = MakeAlarms();
  corvel::TRecordThread* recorder = core_->Thread();
  // Without a session for the host nothing is registered or recorded.
  EXPECT_FALSE(alarms.StartAlarmRecord("127.9.9.9", 8000, 4, 0));
  EXPECT_EQ(recorder->RecordingCount(), 0);

  // The record action is carried out on the UI thread; only alarm types 0 and 1 record.
  alarms.AlarmLinkageAction(aaRecord, session_->Host, static_cast<uint16_t>(session_->Port), 1, aiVideoLost, 0);
  alarms.AlarmLinkageAction(aaRecord, session_->Host, static_cast<uint16_t>(session_->Port), 1, aiException, 0);
  alarms.AlarmLinkageAction(aaRecord, session_->Host, static_cast<uint16_t>(session_->Port), 1, aiExternal, 0);
  EXPECT_EQ(recorder->RecordingCount(), 0);
  EXPECT_EQ(view_.RunPosted(), 1);
  ASSERT_EQ(recorder->RecordingCount(), 1);
  TNetDVRDataBase* first = recorder->FindRecording(session_.get(), 4, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Files().size() == 1; }, 20s));

  compat::AdvanceTestClock(6000);
  EXPECT_TRUE(alarms.StartAlarmRecord(session_->Host, session_->Port, 4, 1));
  EXPECT_EQ(recorder->RecordingCount(), 1);
  EXPECT_EQ(recorder->FindRecording(session_.get(), 4, 1), first);
  compat::AdvanceTestClock(6000);  // 12 s after the first alarm, 6 after the second
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(recorder->RecordingCount(), 1);
  compat::AdvanceTestClock(5000);
  ASSERT_TRUE(WaitFor([&] { return recorder->RecordingCount() == 0; }, 20s));
  EXPECT_EQ(Files().size(), 1u);
}

// An alarm recording, then a Modify of the NVR's address or only its port (the session moved to
// another simulated NVR, logged in there and its streams opened again, as the main window's
// device change does): the recording gets data on the new address, an alarm from there extends
// it, and once it ends its reader leaves its stream's list before it is freed (a listed one fails
// the manager's assertion). Before, the reader stayed listed under the old address, got no data,
// and was freed 30 s later while the watchdog still read it (a use after free).
class MainAlarmsMoveTest : public MainAlarmsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MainAlarmsMoveTest, AnAlarmRecordingFollowsAModifyOfItsNvrAndIsFreedUnlisted) {
  const bool only_port = GetParam();
  {
    streams_->SetListedFreeFatal(true);
    streams_->SetFreeDelay(200ms);
    auto moved = devsim::testing::StartSimulator(devsim::testing::HikMovedConfig(only_port));
    ASSERT_TRUE(moved);
    const auto to = *moved->DeviceEndpoint("moved");
    TMainAlarms& alarms = MakeAlarms();
    corvel::TRecordThread* recorder = core_->Thread();
    ASSERT_TRUE(alarms.StartAlarmRecord(session_->Host, session_->Port, 4, 1));
    ASSERT_TRUE(WaitFor([&] { return Files().size() == 1 && fs::file_size(Files()[0]) > 0; }, 20s));
    const fs::path file = Files()[0];

    ASSERT_NO_FATAL_FAILURE(MoveSessionTo(to));
    EXPECT_TRUE(WaitFor([&] { return moved->Control("state moved").find("streams=1") != std::string::npos; }, 10s))
        << moved->Control("state moved");
    const auto before = fs::file_size(file);
    EXPECT_TRUE(WaitFor([&] { return fs::file_size(file) > before + 4096; }, 10s)) << "no data on the new address";
    // An alarm from the new address is the same entry's: it extends the recording.
    EXPECT_TRUE(alarms.StartAlarmRecord(session_->Host, session_->Port, 4, 1));
    EXPECT_EQ(recorder->RecordingCount(), 1);

    compat::AdvanceTestClock(16000);
    ASSERT_TRUE(WaitFor([&] { return recorder->RecordingCount() == 0; }, 20s));
    EXPECT_TRUE(WaitFor([&] { return streams_->ReadersOf(session_.get()).empty(); }, 10s));
    compat::AdvanceTestClock(1000);  // past the free delay
    EXPECT_TRUE(WaitFor([&] { return streams_->DeferredCount() == 0; }, 10s)) << "the reader was not freed";
  }
}

INSTANTIATE_TEST_SUITE_P(Moves, MainAlarmsMoveTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnlyThePort" : "TheAddress");
                         });

TEST_F(MainAlarmsTest, AnAlarmNoCellShowsStillLogsAndQuietOrGroupSwitchingDropTheMark) {
  TMainAlarms& alarms = MakeAlarms();
  const uint16_t port = static_cast<uint16_t>(session_->Port);
  alarms.AlarmEventArrived(aiExternal, session_->Host, port, 4, 0);  // camera 5 is in no cell
  view_.group_switching = true;
  alarms.AlarmEventArrived(aiMotion, session_->Host, port, 0, 0);  // no mark while a group switches
  view_.group_switching = false;
  alarms.AlarmEventArrived(aiMotion, "127.9.9.9", 8000, 0, 0);  // not in the tree: no line, no row
  view_.RunPosted();
  EXPECT_TRUE(view_.alarm_buttons.empty());
  ASSERT_EQ(view_.lines.Lines().size(), 2u);
  EXPECT_EQ(view_.lines.Lines()[1].Text, "Video Device Front NVR, Channel Camera 05, Alarm Type External Alarm");
  EXPECT_EQ(AlarmRows(1), 1);
  EXPECT_EQ(AlarmRows(2), 1);

  // A mark queued before the window went quiet is dropped.
  alarms.AlarmEventArrived(aiMotion, session_->Host, port, 0, 0);
  view_.quiet = true;
  alarms.AlarmEventArrived(aiMotion, session_->Host, port, 0, 0);
  alarms.AlarmLinkageAction(aaShowVideo, session_->Host, port, 0, aiMotion, 2);
  view_.RunPosted();
  view_.loop.RunPending();
  EXPECT_TRUE(view_.alarm_buttons.empty());
  EXPECT_TRUE(view_.messages.empty());
  EXPECT_EQ(AlarmRows(2), 2);

  // The popup of a device the tree does not know carries no node; the e-map is not posted.
  view_.quiet = false;
  alarms.AlarmLinkageAction(aaShowVideo, "127.9.9.9", 8000, 2, aiMotion, 4);
  alarms.AlarmLinkageAction(aaShowEMap, "127.9.9.9", 8000, 2, aiMotion, 0);
  ASSERT_TRUE(view_.loop.RunUntil([&] { return !view_.messages.empty(); }, 10s));
  view_.loop.RunPending();
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_EQ(view_.messages[0].wparam, 0u);
  EXPECT_EQ(view_.messages[0].lparam, (2 << 16) | 4);
}

TEST_F(MainAlarmsTest, TheSettingsReloadRestartsTheEngineOnTheNewTasksAndRepublishesTheRelayCameras) {
  engine_ = std::make_unique<TAlarmTaskMgr>(devices_.get(), HomeDir() / "AlarmDef.xml");
  TAlarmTask* task = engine_->AddTask();
  task->Host = session_->Host;
  task->Port = static_cast<uint16_t>(session_->Port);
  TAlarmDef* def = task->NewDef();
  def->In.Type = aiMotion;
  def->Out.ShowWord = 1;  // a definition without an action is not saved
  ASSERT_TRUE(engine_->SaveToFile());
  TMainAlarms& alarms = MakeAlarms();
  TMainEngine::LoadAlarmTasks(engine_.get(), alarms);
  ASSERT_TRUE(engine_->Active());
  ASSERT_EQ(engine_->Tasks().size(), 1u);
  // The set-up pages saved a second task.
  {
    TAlarmTaskMgr pages(nullptr, HomeDir() / "AlarmDef.xml");
    ASSERT_TRUE(pages.LoadFromFile());
    TAlarmTask* more = pages.AddTask();
    more->Host = "10.9.9.9";
    TAlarmDef* other = more->NewDef();
    other->In.Type = aiExternal;
    other->Out.ShowWord = 1;
    ASSERT_TRUE(pages.SaveToFile());
  }
  corvel::relay::TRSCore relay;
  relay.DeviceManager = tree_.get();  // no platform host: published, not connected
  TMainEvents events(view_, {});
  ASSERT_TRUE(events.ReloadAfterSetup(TMainEngine::ReloadSteps(core_.get(), engine_.get(), alarms, &relay)));
  ASSERT_TRUE(WaitFor([&] { return !events.Reloading(); }, 30s));
  EXPECT_FALSE(view_.quiet);
  EXPECT_TRUE(engine_->Active());
  EXPECT_EQ(engine_->Tasks().size(), 2u);
  EXPECT_EQ(relay.Client->ChannelCount(), static_cast<int>(session_->ChannelCount.load()));
}

}  // namespace
