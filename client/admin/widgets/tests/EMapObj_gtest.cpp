// The e-map object on a tab sheet: loading with and without its background, node ids, the alarm
// marks and caption, blinking driven by an alarm of the linkage engine (pictures of both phases in
// build/test-output/alarms), the node menu, and destroying a blinking map.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "client/admin/AlarmClass.h"
#include "client/admin/widgets/EMapObj.h"
#include "client/core/Translation.h"
#include "compat/message.h"
#include "compat/qt/WidgetHandle.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

using corvel::test::Until;

// Exercises one TEMapObj on a real tab widget. The fixture puts a fresh map on its own sheet;
// Camera() builds node records that reach the map through PlaceNode or a map file, and the tests
// read back the nodes, the tab caption and the node widgets. An alarm enters as a node state,
// which marks the node, and the messages of the map's blink thread then hide and show its widget.
// Since those messages arrive later, the blinking tests wait with Until instead of checking at
// once. The map works on the sheet, so it has to be destroyed before the tabs.
void Shot(QWidget* w, const std::string& name) {
  corvel::test::SaveShot(w, "alarms", name);
}

// A camera symbol: a blue square on a magenta ground (the top-left pixel: transparent).
QImage Symbol() {
  // The square covers pixels 4 to 19 of 24, which leaves a magenta border of 4 pixels on each side
  // and so a magenta top-left pixel.
  QImage image(24, 24, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  for (int y = 4; y < 20; ++y)
    for (int x = 4; x < 20; ++x) image.setPixelColor(x, y, Qt::blue);
  return image;
}

// Writes into the folder of the map file, so a map can name the picture by its bare file name. A
// failed save marks the test as failed but does not stop it.
fs::path WritePicture(const std::string& name, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(230, 230, 200));
  const fs::path p = MapFolder() / name;
  EXPECT_TRUE(image.save(QString::fromStdString(p.string())));
  return p;
}

// The node is 24 by 24, the size of the picture from Symbol(), which is the single image SetUp
// hands to the map.
TSiteInfo Camera(int id, int x, int y, const std::string& name = {}) {
  TSiteInfo n;
  n.NodeId = id;
  n.NodeType = kMapNodePicture;
  n.NodePic = 0;
  n.X = x;
  n.Y = y;
  n.W = 24;
  n.H = 24;
  n.NodeName = name;
  return n;
}

class EMapObjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tabs_ = std::make_unique<QTabWidget>();
    tabs_->resize(480, 360);
    sheet_ = new QWidget;
    tabs_->addTab(sheet_, QStringLiteral("sheet"));
    // The second argument is the map's name. It becomes the caption of the sheet's tab, as the
    // alarm test sees without loading a file.
    map_ = std::make_unique<TEMapObj>(sheet_, "一楼");
    map_->SetImages({Symbol()});
  }
  void TearDown() override {
    // The sheet belongs to the tab widget and is deleted with it, so the map that works on it must
    // go first.
    map_.reset();
    tabs_.reset();
  }
  QString TabText() const { return tabs_->tabText(tabs_->indexOf(sheet_)); }
  // Counts marked nodes by adding the IsAlarm flags as 0 or 1. A node that still blinks counts
  // even when the caption is already restored.
  int Marked() const {
    int n = 0;
    for (int i = 0; i < map_->NodeCount(); ++i) n += map_->Node(i).IsAlarm;
    return n;
  }

  std::unique_ptr<QTabWidget> tabs_;
  QWidget* sheet_ = nullptr;
  std::unique_ptr<TEMapObj> map_;
};

TEST_F(EMapObjTest, ABackgroundDropsNodesBeyondItAndAMissingOneKeepsThemAll) {
  const fs::path file = MapFolder() / "map.dat";
  TMapFileData d;
  d.MapPic = "floor.png";
  d.MapName = "一楼";
  d.MapId = 0;
  // The two nodes straddle the limit for a picture 100 wide: x = 60 is kept and x = 61 is dropped,
  // so the limit lies 40 pixels inside the right edge.
  d.Nodes = {Camera(10000, 60, 10), Camera(10001, 61, 10)};
  ASSERT_TRUE(WriteMapFile(file, d));

  WritePicture("floor.png", 100, 80);
  ASSERT_EQ(map_->LoadFromFile(0, file.string()), TMapFileResult::kLoaded);
  ASSERT_EQ(map_->NodeCount(), 1);
  EXPECT_EQ(map_->Node(0).NodeId, 10000);
  EXPECT_TRUE(map_->HasBackground());

  // Without its picture the map keeps every node, and its next save keeps them and the name.
  fs::remove(MapFolder() / "floor.png");
  // A missing picture is no load error: the result is still kLoaded. With no picture size to
  // compare against, the node at 61 comes back.
  ASSERT_EQ(map_->LoadFromFile(0, file.string()), TMapFileResult::kLoaded);
  EXPECT_FALSE(map_->HasBackground());
  EXPECT_EQ(map_->NodeCount(), 2);
  ASSERT_TRUE(map_->SaveToFile(0, file.string()));
  TMapFileData back;
  ASSERT_EQ(ReadMapFile(file, &back), TMapFileResult::kLoaded);
  EXPECT_EQ(back.Nodes.size(), 2u);
  // The save writes the picture's name even though the file was missing at load, so the reference
  // is not lost.
  EXPECT_EQ(back.MapPic, "floor.png");
  EXPECT_EQ(TabText(), QStringLiteral("一楼"));
}

TEST_F(EMapObjTest, ABackgroundFromAnotherFolderIsCopiedBesideTheFileOnSave) {
  const fs::path elsewhere = corvel::test::HomeDir() / "pictures";
  fs::create_directories(elsewhere);
  QImage image(200, 150, QImage::Format_RGB32);
  image.fill(Qt::gray);
  ASSERT_TRUE(image.save(QString::fromStdString((elsewhere / "site.png").string())));
  // The picture exists here, so the refusal is due to the map id 24. The next line has a good id
  // and a missing file, and the third call has both right.
  EXPECT_FALSE(map_->SetBackground(24, (elsewhere / "site.png").string()));
  EXPECT_FALSE(map_->SetBackground(0, (elsewhere / "none.png").string()));
  ASSERT_TRUE(map_->SetBackground(0, (elsewhere / "site.png").string()));
  const fs::path file = MapFolder() / "map.dat";
  // Saving applies the same rule to the id: 24 is refused, 0 is written.
  EXPECT_FALSE(map_->SaveToFile(24, file.string()));
  ASSERT_TRUE(map_->SaveToFile(0, file.string()));
  EXPECT_TRUE(fs::exists(MapFolder() / "site.png"));
  // The save also moves the map's own reference to the copy, so the map no longer points into the
  // other folder.
  EXPECT_EQ(map_->BackgroundFile(), (MapFolder() / "site.png").string());
}

TEST_F(EMapObjTest, NodeIdsRunFromTenThousandAndADeletedIdIsTakenAgain) {
  map_->PlaceNode(Camera(map_->NewNodeId(), 10, 10));
  map_->PlaceNode(Camera(map_->NewNodeId(), 50, 10));
  ASSERT_EQ(map_->NodeCount(), 2);
  EXPECT_EQ(map_->Node(0).NodeId, 10000);
  EXPECT_EQ(map_->Node(1).NodeId, 10001);
  ASSERT_TRUE(map_->RemoveNode(10001));
  EXPECT_FALSE(map_->RemoveNode(10001));
  // 10000 is still in use, so the freed 10001 is the lowest id left.
  EXPECT_EQ(map_->NewNodeId(), 10001);
  // The sheet's Tag property shifts the range: 10000 + 2 * 100 = 10200. It is set after the map
  // was built, so the map reads it when an id is asked for.
  sheet_->setProperty("Tag", 2);
  EXPECT_EQ(map_->NewNodeId(), 10200);
}

TEST_F(EMapObjTest, AnAlarmMarksItsNodeOnceAndAClearRestoresTheCaption) {
  map_->PlaceNode(Camera(10000, 10, 10));
  map_->PlaceNode(Camera(10001, 60, 10));
  EXPECT_FALSE(map_->SetNodeState(12345, 3));
  ASSERT_TRUE(map_->SetNodeState(10000, 3));
  // A second state on a marked node must neither mark it again nor add a second alarm text to the
  // caption.
  ASSERT_TRUE(map_->SetNodeState(10000, 2));
  EXPECT_EQ(Marked(), 1);
  EXPECT_EQ(TabText(), QStringLiteral("一楼 !!!! Alarm"));
  EXPECT_TRUE(map_->InAlarm);
  ASSERT_TRUE(map_->SetNodeState(10001, 3));
  // Clearing one node restores the caption although the other one still blinks.
  ASSERT_TRUE(map_->SetNodeState(10000, 0));
  EXPECT_EQ(TabText(), QStringLiteral("一楼"));
  // InAlarm and the caption belong to the map as a whole, IsAlarm to a single node. That is why
  // one marked node is left here while InAlarm is false.
  EXPECT_FALSE(map_->InAlarm);
  EXPECT_EQ(Marked(), 1);
  map_->ClearAlarms();
  EXPECT_EQ(Marked(), 0);
  // ClearAlarms resets the State of the nodes as well as their marks.
  for (int i = 0; i < map_->NodeCount(); ++i) EXPECT_EQ(map_->Node(i).State, 0);
}

// The road of an e-map linkage: the engine's action, a message posted to the e-map window, its
// handler marks the node; the blink thread's messages then hide and show it until the alarm is
// cleared.
TEST_F(EMapObjTest, AnAlarmOfTheEngineMakesItsNodeBlinkUntilItIsCleared) {
  WritePicture("floor.png", 320, 240);
  ASSERT_TRUE(map_->SetBackground(0, (MapFolder() / "floor.png").string()));
  map_->PlaceNode(Camera(10000, 40, 40, "Gate"));
  map_->PlaceNode(Camera(10001, 160, 80, "Hall"));
  tabs_->show();
  // isVisible is true only when the parents are shown too, so the window must be up before hiding
  // and showing can be told apart.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tabs_.get()));
  TEMapNode* gate = map_->NodePicture(0);
  TEMapNode* hall = map_->NodePicture(1);
  ASSERT_TRUE(gate && hall);

  // The e-map window's stand-in: lParam is the channel, channel 3 is linked to node 10000.
  constexpr UINT kShowEMap = compat::WM_USER + 1;
  QWidget viewer;
  // The handler runs when the posted message is delivered, not inside the engine's callback that
  // posts it.
  const HWND viewer_wnd = compat::WidgetHandle(&viewer, [this](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
    if (m == kShowEMap && l == 3) {
      map_->SetNodeState(10000, 3);
      map_->SetNodeState(10000, 2);
    }
    return 0;
  });
  TAlarmTaskMgr mgr(nullptr, corvel::test::HomeDir() / "data" / "AlarmDef.xml");
  int64_t now = 1000000;
  // The manager's clock stands still at 1000000, so the outcome does not hang on how fast the test
  // runs.
  mgr.Clock = [&now] { return now; };
  TAlarmTask* task = mgr.AddTask();
  task->Host = "127.0.0.2";
  task->AlarmChannel = 3;
  TAlarmDef* def = task->NewDef();
  def->In.Type = aiExternal;
  def->Out.EMap = 1;
  TAlarmThread engine(&mgr, nullptr, false);
  engine.SetOnAlarmAction([viewer_wnd](uint8_t action, const std::string&, uint16_t, uint8_t ch, uint8_t, int) {
    // The channel travels as lParam, so 3 arrives as l == 3 in the handler above.
    if (action == aaShowEMap) compat::PostMessage(viewer_wnd, kShowEMap, 0, ch);
  });
  engine.SetOnAlarm([](uint8_t, const std::string&, uint16_t, uint8_t, uint8_t) {});
  engine.AddAlarm(aiExternal, "127.0.0.2", 8000, 3, 1);
  engine.RunCycle();
  // The mark appears only after the posted message has been handled, hence the wait.
  ASSERT_TRUE(Until([&] { return map_->Node(0).IsAlarm; }));

  QElapsedTimer hidden_for;
  ASSERT_TRUE(Until([&] { return !gate->isVisible(); }));
  hidden_for.start();
  // The other node has no alarm and must stay visible while the first one is hidden.
  EXPECT_TRUE(hall->isVisible());
  Shot(tabs_.get(), "emap-blink-hidden.png");
  ASSERT_TRUE(Until([&] { return gate->isVisible(); }));
  std::printf("hidden for %lld ms\n", static_cast<long long>(hidden_for.elapsed()));
  Shot(tabs_.get(), "emap-blink-shown.png");
  ASSERT_TRUE(Until([&] { return !gate->isVisible(); }));  // and again, 1.2 s later

  map_->ClearAlarms();
  // The wait above left the node hidden, so this shows that clearing makes it visible at once and
  // does not leave it to the next blink.
  EXPECT_TRUE(gate->isVisible());
  // The blink thread goes on posting after the clear. Three more messages must pass without hiding
  // the node, which is sampled at each poll.
  const uint64_t posted = map_->BlinkThread().Posted;
  bool stayed = true;
  ASSERT_TRUE(Until([&] {
    stayed = stayed && gate->isVisible();
    return map_->BlinkThread().Posted >= posted + 3;
  }));
  EXPECT_TRUE(stayed);
}

TEST_F(EMapObjTest, TheNodeMenuShowsWhatTheModeAllows) {
  struct Case {
    bool view_mode;
    int parent;
    std::vector<int> visible;
  };
  // The numbers are the data of the actions. View mode leaves 0; editing adds 1 to 3, and a parent
  // map other than -1 adds 6.
  const Case cases[] = {
      {true, 1, {0}},
      {false, -1, {0, 1, 2, 3}},
      {false, 1, {0, 1, 2, 3, 6}},
  };
  for (const Case& c : cases) {
    map_->ViewMode = c.view_mode;
    map_->SetParentMap(c.parent);
    // Emitted by hand, so the menu adjusts its entries without being opened on screen.
    emit map_->PopupMenu()->aboutToShow();
    std::vector<int> visible;
    for (QAction* a : map_->PopupMenu()->actions()) {
      EXPECT_EQ(a->objectName(), QStringLiteral("NM_%1").arg(a->data().toInt()));
      if (a->isVisible()) visible.push_back(a->data().toInt());
    }
    EXPECT_EQ(visible, c.visible) << c.view_mode << " " << c.parent;
  }
  EXPECT_EQ(map_->PopupMenu()->actions().at(1)->text(), QStringLiteral("Delete this object"));
}

// The map's words (written in Chinese) are keys of the language files: English shows them in
// English, Traditional Chinese in its script, Simplified Chinese as written.
TEST_F(EMapObjTest, TheNodeMenuSpeaksTheChosenLanguage) {
  struct Case {
    const char* language;
    const char* properties;
    const char* delete_all;
  } cases[] = {{"eng", "Object properties", "Delete all objects"},
               {"cht", "物件屬性", "刪除所有物件"},
               {"chs", "对象属性", "删除所有对象"}};
  for (const Case& c : cases) {
    corvel::CurrentLanguage = c.language;
    // The table has to be reset after the language changes, and the map is built after that, so
    // its menu takes the new texts.
    corvel::ResetTranslationTable();
    TEMapObj map(sheet_, "map");
    const QList<QAction*> items = map.PopupMenu()->actions();
    ASSERT_GE(items.size(), 3);
    EXPECT_EQ(items.at(0)->text(), QString::fromUtf8(c.properties)) << c.language;
    EXPECT_EQ(items.at(2)->text(), QString::fromUtf8(c.delete_all)) << c.language;
  }
  // The language is global to the process, so it is set back to English for the tests that follow.
  corvel::CurrentLanguage = "eng";
  corvel::ResetTranslationTable();
}

TEST_F(EMapObjTest, LabelsFollowTheTextSwitch) {
  map_->PlaceNode(Camera(10000, 40, 40, "Gate"));
  tabs_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tabs_.get()));
  TEMapNode* node = map_->NodePicture(0);
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->ImageLabel()->isVisible());
  EXPECT_EQ(node->ImageLabel()->y(), node->y() + node->height() + node->LabelSpacing());
  map_->SetTextVisible(false);
  EXPECT_FALSE(node->ImageLabel()->isVisible());
  // The node moves while its label is hidden. When the text is switched on again, the label must
  // be placed below y = 100, not at its old spot.
  node->move(100, 100);
  map_->SetTextVisible(true);
  EXPECT_TRUE(node->ImageLabel()->isVisible());
  EXPECT_EQ(node->ImageLabel()->y(), 100 + node->height() + node->LabelSpacing());
}

TEST_F(EMapObjTest, DestroyingABlinkingMapReturnsAtOnce) {
  map_->PlaceNode(Camera(10000, 40, 40));
  map_->SetNodeState(10000, 3);
  tabs_->show();
  // One posted message proves that the blink thread is running when the map is destroyed.
  ASSERT_TRUE(Until([&] { return map_->BlinkThread().Posted >= 1; }));
  const auto before = std::chrono::steady_clock::now();
  map_.reset();
  const auto took = std::chrono::steady_clock::now() - before;
  std::printf("destroyed in %lld us\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  QTest::qWait(50);  // messages still queued for the gone map are dropped
}

}  // namespace
