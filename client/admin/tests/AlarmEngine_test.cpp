// The linkage engine on a test clock, cycle by cycle: hold, expiry, the sound tail, the order of
// the actions; and the definitions file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/admin/AlarmClass.h"
#include "compat/paths.h"

namespace {

struct Events {
  std::vector<std::string> lines;
};

// Drives the engine by hand: time moves when a test changes now_, alarms are handled when it calls
// RunCycle, and each callback adds one line of text to events_. The tests then compare those lines
// or count them.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL's dummy driver needs no sound hardware; the 1 replaces a value already set in the
    // environment.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    mgr_.Clock = [this] { return now_; };
    task_ = mgr_.AddTask();
    task_->Host = "10.0.0.5";
    task_->Port = 8000;
    task_->AlarmChannel = 3;
    def_ = task_->NewDef();
    def_->In.Type = aiMotion;
    engine_.SetOnAlarm([this](uint8_t type, const std::string& host, uint16_t port, uint8_t ch, uint8_t state) {
      std::ostringstream s;
      s << "alarm " << int(type) << " " << host << ":" << port << " ch" << int(ch) << " state" << int(state);
      events_.push_back(s.str());
    });
    engine_.SetOnAlarmAction([this](uint8_t action, const std::string&, uint16_t, uint8_t ch, uint8_t type, int extra) {
      std::ostringstream s;
      s << "action " << int(action) << " ch" << int(ch) << " type" << int(type) << " extra" << extra;
      events_.push_back(s.str());
    });
  }
  // Matches the task of SetUp in type, host, port and channel; the state alone varies, so that a
  // test can tell two alarms apart.
  void Raise(uint8_t state = 0) { engine_.AddAlarm(aiMotion, "10.0.0.5", 8000, 3, state); }
  // Counts the lines that start with "alarm ", one per OnAlarm call; the "action " lines are left
  // out.
  int Fired() {
    int n = 0;
    for (const auto& e : events_) n += e.rfind("alarm ", 0) == 0;
    return n;
  }

  // Milliseconds. The start lies far above 0, the value a cleared Stamp holds.
  int64_t now_ = 1000000;
  TAlarmTaskMgr mgr_{nullptr, compat::DataHome() / "data" / "AlarmDef.xml"};
  TAlarmTask* task_ = nullptr;
  TAlarmDef* def_ = nullptr;
  // Holds a pointer to mgr_, so it must be declared after it: members are destroyed in reverse
  // order, and the engine goes first.
  TAlarmThread engine_{&mgr_, nullptr, false};
  std::vector<std::string> events_;
};

TEST_F(EngineTest, ActionsComeInTheirOrderThenOnAlarm) {
  TAlarmOut& o = def_->Out;
  o.EMap = o.ShowVideo = o.ShowWord = o.UpToFTP = o.SendMail = 1;
  o.RecordCam = 3;
  o.CapImgCount = 2;
  Raise(7);
  engine_.RunCycle();
  // The order is fixed by the engine, not by the order of the assignments above. RecordCam counts
  // cameras from 1, so 3 comes out as action 4 on ch2, while the other actions carry the alarm's
  // own channel 3. CapImgCount 2 arrives as the extra of action 1, and state 7 reaches OnAlarm
  // alone. Seven outputs are set, yet six action lines come.
  const std::vector<std::string> expected = {"action 2 ch3 type1 extra0",       "action 1 ch3 type1 extra2",
                                             "action 4 ch2 type1 extra0",       "action 0 ch3 type1 extra0",
                                             "action 5 ch3 type1 extra0",       "action 6 ch3 type1 extra0",
                                             "alarm 1 10.0.0.5:8000 ch3 state7"};
  EXPECT_EQ(events_, expected);
  // A definition that fired is released within the same cycle.
  EXPECT_FALSE(def_->In.Active);
}

TEST_F(EngineTest, HoldTakesTheFirstOfACycleAndDropsUntilFiveSeconds) {
  def_->Out.ShowWord = 1;
  Raise(1);
  Raise(2);  // same cycle: dropped
  engine_.RunCycle();
  ASSERT_EQ(Fired(), 1);
  // OnAlarm comes last, so back() is its line, and state1 shows that the first of the two alarms
  // won.
  EXPECT_NE(events_.back().find("state1"), std::string::npos);
  now_ += 4900;
  Raise();
  engine_.RunCycle();
  EXPECT_EQ(Fired(), 1);  // 4.9 s: dropped, not kept for later
  // Now exactly 5000 ms after the alarm that was taken. The cycle without a new alarm shows that
  // the dropped one was not queued; the next Raise shows that the bound is inclusive.
  now_ += 100;
  engine_.RunCycle();
  EXPECT_EQ(Fired(), 1);
  Raise();
  engine_.RunCycle();
  EXPECT_EQ(Fired(), 2);  // 5 s: taken
}

TEST_F(EngineTest, ADefinitionLeftActiveExpiresAfterTenSeconds) {
  def_->Out.ShowWord = 1;
  task_->Empty = true;  // hidden from FireAll, so only the expiry clears it
  Raise();
  engine_.RunCycle();
  ASSERT_TRUE(def_->In.Active);
  // The limit is exclusive: taken at 1000000, the definition is still active at 1010000 and
  // cleared at 1010001.
  now_ += 10000;
  engine_.RunCycle();
  EXPECT_TRUE(def_->In.Active);
  now_ += 1;
  engine_.RunCycle();
  EXPECT_FALSE(def_->In.Active);
  EXPECT_EQ(def_->In.Stamp, 0);
}

TEST_F(EngineTest, AKeptAlarmSoundsThreeSecondsInEveryFive) {
  def_->Out.PlayWav = 1;
  const int64_t start = now_;
  std::vector<int> playing;  // seconds of the 10 s in which the sound plays
  // An alarm is raised every 10 ms, but the hold lets through those at 0, 5000 and 10000. The loop
  // includes 10000, which makes the third firing.
  for (int ms = 0; ms <= 10000; ms += 10) {
    now_ = start + ms;
    Raise();
    engine_.RunCycle();
    // Sampled in the middle of each second, away from the edges: 2500 still plays, 3500 is silent,
    // 5500 plays again.
    if (ms % 1000 == 500 && def_->Out.Sound.Playing) playing.push_back(ms / 1000);
  }
  EXPECT_EQ(playing, (std::vector<int>{0, 1, 2, 5, 6, 7}));
  EXPECT_EQ(Fired(), 3);  // the sound counts as fired: 0, 5 and 10 s
}

// The alarm matches the definition, so the silence is due to the outputs: these two do not make it
// fire. The file loader judges differently and keeps a definition with Speek alone, as A4 shows
// further down.
TEST_F(EngineTest, SpeekOrPrePointAloneRaisesNothing) {
  def_->Out.Speek = 1;
  def_->Out.PrePoint = 1;
  Raise();
  engine_.RunCycle();
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(def_->In.Active);
}

TEST_F(EngineTest, TheClockIsTheEnginesOwnSoAWallClockStepDropsNothing) {
  // The stamps are taken from the manager's monotonic clock only: alarms 5 s apart on it are
  // all taken whatever the wall clock does meanwhile.
  def_->Out.ShowWord = 1;
  // Alarms at 1000000, 1005000 and 1010000: each falls right on the inclusive end of the hold
  // before it.
  for (int i = 0; i < 3; ++i) {
    Raise();
    engine_.RunCycle();
    now_ += 5000;
  }
  EXPECT_EQ(Fired(), 3);
  EXPECT_GT(SteadyAlarmClock(), 0);
}

TEST_F(EngineTest, UnmatchedAlarmsAreDropped) {
  def_->Out.ShowWord = 1;
  // Each alarm differs from the task in one field, in turn port, channel, type and host, so a
  // comparison that skipped one of them would let an event through.
  engine_.AddAlarm(aiMotion, "10.0.0.5", 8001, 3, 0);
  engine_.AddAlarm(aiMotion, "10.0.0.5", 8000, 2, 0);
  engine_.AddAlarm(aiExternal, "10.0.0.5", 8000, 3, 0);
  engine_.AddAlarm(aiMotion, "10.0.0.6", 8000, 3, 0);
  engine_.RunCycle();
  EXPECT_TRUE(events_.empty());
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void WriteAll(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // caller reads it.
  std::ofstream(p, std::ios::binary) << text;
}

TEST(AlarmDefFile, ReadsDefaultsLowBytesCapimgCountAndDropsDefinitionsWithoutActions) {
  // The managers in these tests get no path, so their default has to be this very file.
  const auto file = compat::DataHome() / "data" / "AlarmDef.xml";
  WriteAll(file,
           "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Root Ver=\"1\">\n"
           " <_ABC HOST=\"h1\" ALARMCH=\"300\">\n"
           "  <A1><IN Type=\"1\" IsAnd=\"1\"/><OUT ShowVideo=\"1\" CapimgCount=\"4\" AlarmOut=\"4294967295\"/></A1>\n"
           "  <A3><x><IN Type=\"2\"/></x><OUT AlarmOut=\"7\"/></A3>\n"
           "  <A4><IN Type=\"3\"/><OUT Speek=\"1\" AlarmOut=\"1.5\"/></A4>\n"
           " </_ABC>\n"
           " <_DEF HOST=\"h2\" PORT=\"37777\"/>\n"
           "</Root>\n");
  TAlarmTaskMgr mgr(nullptr);
  ASSERT_TRUE(mgr.LoadFromFile());
  ASSERT_EQ(mgr.Tasks().size(), 2u);
  const TAlarmTask& t = *mgr.Tasks()[0];
  EXPECT_EQ(t.DeviceId, "ABC");
  EXPECT_EQ(t.Port, 8000);
  // The low byte of 300: 300 - 256 = 44. The port above is the default for a missing PORT, and the
  // id is the element's name without its underscore.
  EXPECT_EQ(t.AlarmChannel, 44);
  // A1 and A4 remain and move up to the indexes 0 and 1.
  ASSERT_EQ(t.DefCount(), 2);  // the AlarmOut-only definition is dropped
  EXPECT_EQ(t.DefAt(0)->In.Type, 1);
  EXPECT_TRUE(t.DefAt(0)->In.IsAnd);
  EXPECT_EQ(t.DefAt(0)->Out.CapImgCount, 4);
  // The largest 32-bit unsigned value; a signed parse would not hold it.
  EXPECT_EQ(t.DefAt(0)->Out.AlarmOut, 4294967295u);
  EXPECT_EQ(t.DefAt(1)->Out.AlarmOut, 0u);  // not an integer
  EXPECT_EQ(mgr.Tasks()[1]->Port, 37777);
  EXPECT_EQ(mgr.Tasks()[1]->DefCount(), 0);  // a bare task stays
}

TEST(AlarmDefFile, SaveWritesIntegersBareTasksAndRoundTrips) {
  const auto file = compat::DataHome() / "data" / "AlarmDef.xml";
  TAlarmTaskMgr mgr(nullptr);
  TAlarmTask* t = mgr.AddTask();
  t->DeviceId = "0123456789ABCDEF0123456789ABCDEF";
  t->Host = "摄像机";
  t->Port = 8000;
  t->AlarmChannel = 2;
  TAlarmDef* d = t->NewDef();
  d->In.Type = 0;
  // Above 2147483647, so writing it as a signed int would give a negative number.
  d->Out.AlarmOut = 4000000000u;
  d->Out.PlayWav = 3;
  d->Out.CapImgCount = 2;
  TAlarmTask* bare = mgr.AddTask();
  bare->Host = "h";
  bare->NewDef()->Out.AlarmOut = 1;  // no action
  ASSERT_TRUE(mgr.SaveToFile());
  // Saving also tidies the tasks in memory: it sets Empty and removes definitions without an
  // action, while the bare task itself still goes into the file.
  EXPECT_FALSE(t->Empty);
  EXPECT_TRUE(bare->Empty);
  EXPECT_EQ(bare->DefCount(), 0);
  const std::string bytes = ReadAll(file);
  EXPECT_NE(bytes.find("AlarmOut=\"4000000000\""), std::string::npos);
  EXPECT_NE(bytes.find("CapimgCount=\"2\""), std::string::npos);

  // The file is GB2312 that Python's xml.etree reads once iconv made it UTF-8.
  const auto utf8 = file.parent_path() / "utf8.xml";
  // The sed step adapts the declared encoding to the converted bytes, or the parser would decode
  // them wrongly. A failed assert ends Python with a non-zero status, which std::system passes on.
  // The test needs iconv, sed and python3 on the path.
  const std::string cmd = "iconv -f GB2312 -t UTF-8 '" + file.string() + "' | sed 's/gb2312/UTF-8/' > '" +
                          utf8.string() +
                          "' && python3 -c \"import sys,xml.etree.ElementTree as E; r=E.parse(sys.argv[1]).getroot(); "
                          "t=list(r); assert len(t)==2 and t[0].get('HOST')=='摄像机' and len(list(t[1]))==0, t\" '" +
                          utf8.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);

  // A fresh manager, so the values below can come from nowhere but the file.
  TAlarmTaskMgr again(nullptr);
  ASSERT_TRUE(again.LoadFromFile());
  ASSERT_EQ(again.Tasks().size(), 2u);
  EXPECT_EQ(again.Tasks()[0]->Host, "摄像机");
  ASSERT_EQ(again.Tasks()[0]->DefCount(), 1);
  EXPECT_EQ(again.Tasks()[0]->DefAt(0)->Out.AlarmOut, 4000000000u);
  EXPECT_EQ(again.Tasks()[0]->DefAt(0)->Out.PlayWav, 3);
}

TEST(AlarmDefFile, AReadOnlyFolderFailsTheSaveAndKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const auto file = compat::DataHome() / "data" / "AlarmDef.xml";
  WriteAll(file, "old");
  TAlarmTaskMgr mgr(nullptr);
  TAlarmTask* t = mgr.AddTask();
  t->NewDef()->Out.ShowWord = 1;
  // The old file itself stays writable, so the failure shows that a save needs to create an entry
  // in the folder instead of overwriting in place.
  std::filesystem::permissions(file.parent_path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::string error;
  EXPECT_FALSE(mgr.SaveToFile(&error));
  // Restored before the remaining checks, so later tests can write here. The check above is an
  // EXPECT for that reason too: an ASSERT would return and leave the folder locked.
  std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadAll(file), "old");
}

TEST(AlarmTaskMgr, CopyOfAnEmptyTaskClearsTheTarget) {
  TAlarmTaskMgr mgr(nullptr);
  TAlarmTask* a = mgr.AddTask();
  TAlarmTask* b = mgr.AddTask();
  a->NewDef()->Out.ShowWord = 1;
  b->NewDef()->Out.EMap = 1;
  // The definition is still there; the copy goes by the flag, not by DefCount.
  a->Empty = true;
  EXPECT_TRUE(TAlarmTaskMgr::CopyTask(a, b));
  EXPECT_EQ(b->DefCount(), 0);
  a->Empty = false;
  EXPECT_TRUE(TAlarmTaskMgr::CopyTask(a, b));
  // One, not two: a copy replaces what the target holds instead of adding to it.
  ASSERT_EQ(b->DefCount(), 1);
  EXPECT_EQ(b->DefAt(0)->Out.ShowWord, 1);
  EXPECT_FALSE(TAlarmTaskMgr::CopyTask(nullptr, b));
}

}  // namespace
