// The e-map editor and viewer through their handlers, on a device tree of two devices: placing
// cameras (twice is once; only cameras), the saved map.dat and MapInfo.ini against golden files,
// the viewer's blinking ended by the editor's save, "Reload Map" refused in alarm, an alarm of a
// link whose node fell outside the background, the edit-mode and rights rules, the node menu, the
// area-link dialog, and which pictures a start deletes. Screenshots in build/test-output/admin.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "client/admin/EMapFile.h"
#include "client/admin/widgets/emmcAreaSetup.h"
#include "client/admin/widgets/tests/AdminGuiTest.h"
#include "client/admin/widgets/unMapEditor.h"
#include "client/core/DeviceTree.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/DeviceTreeView.h"
#include "client/core/widgets/TimedForm.h"
#include "compat/message.h"
#include "compat/qt/WidgetHandle.h"
#include "tests/support/GuiWait.h"
#include "tests/support/TestHome.h"

namespace fs = std::filesystem;

namespace {

using corvel::test::HomeDir;
using corvel::test::Until;

std::string FileText(const fs::path& file, bool gb2312 = false) {
  if (gb2312) return admin_test::Shell("iconv -f GB2312 -t UTF-8 '" + file.string() + "'");
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The expected files come from the source tree, through a path fixed at build time, and not from
// the test home.
fs::path Golden(const std::string& name) {
  return fs::path(CORVEL_ADMIN_WIDGETS_TESTS_DIR) / "golden" / name;
}

// ASSERT_TRUE leaves only this function when the save fails; the calling test runs on, already
// marked as failed.
void Picture(const fs::path& file, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(235, 235, 210));
  ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
}

// While call() runs, the first timed box (prompt or confirmation) gets answered: OK when Yes.
bool Answering(bool Yes, const std::function<void()>& call) {
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = dynamic_cast<corvel::TfrmTimedForm*>(w); box != nullptr && box->isVisible() && !seen) {
        // Set before the box is closed, so a second box during the same call is left alone.
        seen = true;
        box->done(Yes ? 1 : 2);
      }
  });
  poll.start(10);
  call();
  poll.stop();
  return seen;
}

class MapEditorTest : public admin_test::SkinnedTest {
 protected:
  void SetUp() override {
    corvel::TLayer* layer = tree_.AddLayer(true);
    layer->Name = "Centre";
    gate_ = AddDevice(layer, "10.0.0.5", "Gate", 4, 8000);
    yard_ = AddDevice(layer, "10.0.0.6", "Yard", 2, 37777);
    // Level 1 may edit without any further right, as the rights test shows, so the default role
    // does not get in the way.
    admin_.LEVEL = 1;
    main_ = std::make_unique<QWidget>();
    // Plays the main window. A change that arrives when no viewer exists is just counted.
    main_handle_ = compat::WidgetHandle(main_.get(), [this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_EMAP_CHANGED) {
        ++changed_;
        // The main window hands the change on to its viewer.
        if (viewer_) compat::PostMessage(viewer_->Handle(), WM_EMAP_CHANGED, 0, 0);
      }
      return 0;
    });
  }
  void TearDown() override {
    // The viewer was given main_handle_, so it goes before the widget behind that handle.
    viewer_.reset();
    main_.reset();
  }
  static corvel::TNetDVR* AddDevice(corvel::TLayer* layer, const char* host, const char* name, int cameras,
                                    uint16_t port) {
    corvel::TNetDVR* d = layer->AddDevice();
    d->Host = host;
    d->DVRName = name;
    d->ChannelCount = cameras;
    d->Port = port;
    // One empty name per camera. Captions then fall back to a numbered text such as "Camera 02"
    // for the camera with index 1.
    d->CameraNames.assign(static_cast<size_t>(cameras), "");
    return d;
  }
  // Without a role the editor gets admin_. MainHandle is the window its change messages go to; a
  // test that counts changed_ depends on it.
  std::unique_ptr<TfrmMapEditor> Editor(const corvel::TRole* role = nullptr) {
    auto e = std::make_unique<TfrmMapEditor>(nullptr, &tree_, role != nullptr ? role : &admin_);
    e->MainHandle = main_handle_;
    e->resize(800, 560);
    e->show();
    return e;
  }
  // The viewer reads map.dat as it starts, so WriteMap has to come before this call.
  void MakeViewer() {
    viewer_ = TfrmMapEditor::CreateViewer(&tree_, main_handle_);
    viewer_->resize(640, 480);
    viewer_->show();
  }
  // Placing, saving and choosing a background are refused until this has been called.
  static void EditMode(TfrmMapEditor& e) {
    e.actEditorMode->setChecked(true);
    e.actEditorModeExecute();
  }
  // The camera item (index from 0) of a device in the editor's tree.
  QTreeWidgetItem* CameraItem(TfrmMapEditor& e, const corvel::TNetDVR* d, int camera) const {
    for (QTreeWidgetItemIterator it(e.tvCamera); *it; ++it)
      if (corvel::NodeOfItem(tree_, *it) == d) return (*it)->child(camera);
    return nullptr;
  }
  // A map.dat over a 400 x 300 background with the camera nodes given, and their links.
  void WriteMap(const std::vector<std::pair<int, QPoint>>& nodes, int w = 400, int h = 300) {
    Picture(MapFolder() / "floor.jpg", w, h);
    TMapFileData d;
    d.MapPic = "floor.jpg";
    d.MapName = "Floor";
    d.MapId = 0;
    for (const auto& [id, at] : nodes) {
      TSiteInfo n;
      n.NodeId = id;
      n.NodeType = kMapNodePicture;
      n.NodePic = corvel::kImageCamera;
      n.X = at.x();
      n.Y = at.y();
      n.W = n.H = 24;
      d.Nodes.push_back(n);
      TMapNode link;
      link.MapNode = id;
      link.MapIndex = 0;
      link.NodeType = kMapLinkCamera;
      // The id carries the channel, counted from 0: node 10002 is linked to channel 2, which the
      // windows show as number 3.
      link.NodeValue = id - 10000;
      link.Site = gate_->Host;
      link.Port = gate_->Port;
      ASSERT_TRUE(GlobalMapData().WriteNode(link));
    }
    ASSERT_TRUE(WriteMapFile(MapFolder() / "map.dat", d));
  }
  static int Alarmed(const TEMapObj& map) {
    int n = 0;
    for (int i = 0; i < map.NodeCount(); ++i) n += map.Node(i).IsAlarm;
    return n;
  }

  corvel::TDeviceManager tree_{HomeDir() / "DevData.xml"};
  corvel::TNetDVR* gate_ = nullptr;
  corvel::TNetDVR* yard_ = nullptr;
  corvel::TRole admin_{7};
  std::unique_ptr<QWidget> main_;
  HWND main_handle_ = nullptr;
  // Grows when a posted message is delivered, not when the editor sends it, so tests wait on it.
  int changed_ = 0;
  std::unique_ptr<TfrmMapEditor> viewer_;
};

TEST_F(MapEditorTest, ACameraDroppedTwiceIsPlacedOnceAndTheSavedFilesEqualTheGoldenOnes) {
  const fs::path outside = HomeDir() / "plans";
  fs::create_directories(outside);
  Picture(outside / "site.jpg", 480, 360);
  auto e = Editor();
  EditMode(*e);
  EXPECT_TRUE(e->tvCamera->isVisible());
  // Stands in for the file dialog; the path lies outside the map folder so that the copy on save
  // can be checked.
  e->AskPictureFile = [&] { return (outside / "site.jpg").string(); };
  e->actMapFileExecute();
  EXPECT_TRUE(e->Map->HasBackground());

  ASSERT_TRUE(e->MapDragDrop(CameraItem(*e, gate_, 1), QPoint(40, 50)));
  // A different point on the map makes no difference: the camera itself is what may be placed
  // once.
  EXPECT_FALSE(e->MapDragDrop(CameraItem(*e, gate_, 1), QPoint(120, 90)));      // the same camera again
  EXPECT_FALSE(e->MapDragDrop(e->tvCamera->topLevelItem(0), QPoint(150, 90)));  // the root is no camera
  QTreeWidgetItem* gate_item = CameraItem(*e, gate_, 0)->parent();
  EXPECT_FALSE(e->MapDragDrop(gate_item, QPoint(150, 90)));  // nor is a device
  ASSERT_TRUE(e->MapDragDrop(CameraItem(*e, yard_, 0), QPoint(200, 120)));
  ASSERT_EQ(e->Map->NodeCount(), 2);
  EXPECT_EQ(e->Map->Node(0).NodeId, 10000);
  EXPECT_EQ(e->Map->Node(1).NodeId, 10001);
  // The dropped camera has index 1 and an empty name, so the label shows the number 2.
  EXPECT_EQ(e->Map->NodePicture(0)->ImageLabel()->text(), QStringLiteral("Camera 02"));

  // Moving a node centres it on the drop point; renaming saves.
  ASSERT_TRUE(e->MapNodeDrop(10001, QPoint(212, 132)));
  // 212 - 12 = 200, with 12 as half the node's width.
  EXPECT_EQ(e->Map->Node(1).X, 200);
  // Returning true accepts the name. It mixes Chinese and Latin letters, so the comparison below
  // covers the encoding of map.dat too.
  e->AskMapName = [](std::string& name) {
    name = "一楼 plan";
    return true;
  };
  // Earlier steps may have sent changes already, so the test looks for growth and not for a fixed
  // count.
  const int before = changed_;
  e->actChangeMapNameExecute();
  EXPECT_TRUE(Until([&] { return changed_ > before; }));  // every save tells the main window

  EXPECT_TRUE(fs::exists(MapFolder() / "site.jpg"));  // the background copied beside map.dat
  // map.dat is converted from GB2312 to UTF-8 before it is compared; MapInfo.ini is compared as it
  // is.
  EXPECT_EQ(FileText(MapFolder() / "map.dat", true), FileText(Golden("MapEditor-map.dat")));
  EXPECT_EQ(FileText(MapFolder() / "MapInfo.ini"), FileText(Golden("MapEditor-MapInfo.ini")));
  admin_test::SaveShot(e.get(), "map-editor.png");
}

TEST_F(MapEditorTest, TheViewerBlinksUntilTheEditorSavesAndReloadIsRefusedInAlarm) {
  WriteMap({{10002, QPoint(60, 60)}});
  MakeViewer();
  EXPECT_FALSE(viewer_->actRefresh->isVisible());
  EXPECT_FALSE(viewer_->actMapFile->isVisible());
  EXPECT_TRUE(viewer_->actClearAlarm->isVisible());
  EXPECT_TRUE(viewer_->pnTitle->isVisible());
  // The viewer is 640 by 480. (1, 1) touches two edges, (320, 478) lies 2 pixels above the bottom,
  // and the middle belongs to no edge.
  EXPECT_EQ(viewer_->ResizeEdges(QPoint(1, 1)), Qt::LeftEdge | Qt::TopEdge);
  EXPECT_EQ(viewer_->ResizeEdges(QPoint(320, 478)), Qt::BottomEdge);
  EXPECT_EQ(viewer_->ResizeEdges(QPoint(320, 240)), Qt::Edges());
  EXPECT_EQ(viewer_->childAt(1, 240), nullptr);  // the border is the window's own

  // The one link made above has channel 2, so channel 1 finds nothing.
  EXPECT_FALSE(viewer_->ShowCameraAlarm(gate_->Host, gate_->Port, 1));  // no link of that camera
  // The link stores the device's port 8000, and an alarm with port 1 still matches by host and
  // channel.
  ASSERT_TRUE(viewer_->ShowCameraAlarm(gate_->Host, 1, 2));             // the port is not compared
  ASSERT_EQ(Alarmed(*viewer_->Map), 1);
  EXPECT_TRUE(viewer_->Map->InAlarm);
  QWidget* node = viewer_->Map->NodeControl(0);
  // The blink thread's messages reach the viewer: the node is hidden for a moment, then shown.
  EXPECT_TRUE(Until([&] { return !node->isVisible(); }, 10000));
  admin_test::SaveShot(viewer_.get(), "map-viewer-blink-hidden.png");
  EXPECT_TRUE(Until([&] { return node->isVisible(); }, 10000));

  viewer_->actRefreshExecute();  // refused while in alarm
  // A reload would have dropped the mark, as the reload after the editor's save does further down.
  EXPECT_EQ(Alarmed(*viewer_->Map), 1);

  // The editor saves: the main window passes the change on and the viewer reloads.
  auto e = Editor();
  EditMode(*e);
  e->actSaveMapExecute();
  // Two messages have to arrive first: editor to main window, then main window to viewer.
  EXPECT_TRUE(Until([&] { return !viewer_->Map->InAlarm; }, 10000));
  EXPECT_EQ(Alarmed(*viewer_->Map), 0);
  ASSERT_EQ(viewer_->Map->NodeCount(), 1);
  // The node's widget is asked for again here, since the map was loaded anew after the earlier
  // pointer was taken.
  EXPECT_TRUE(viewer_->Map->NodeControl(0)->isVisible());

  // "Clear Alarm" ends an alarm too.
  ASSERT_TRUE(viewer_->ShowCameraAlarm(gate_->Host, gate_->Port, 2));
  viewer_->actClearAlarmExecute();
  EXPECT_FALSE(viewer_->Map->InAlarm);
  EXPECT_EQ(Alarmed(*viewer_->Map), 0);
}

TEST_F(MapEditorTest, ALinkWhoseNodeFellOutsideTheBackgroundAlarmsAndBlinksNothing) {
  WriteMap({{10000, QPoint(10, 10)}, {10001, QPoint(61, 10)}}, 100, 80);  // 61 > 100 - 40
  MakeViewer();
  ASSERT_EQ(viewer_->Map->NodeCount(), 1);
  // True means that a link was found. Its node was dropped at load, so there is nothing to mark
  // and the map does not enter the alarm state.
  EXPECT_TRUE(viewer_->ShowCameraAlarm(gate_->Host, gate_->Port, 1));
  EXPECT_FALSE(viewer_->Map->InAlarm);
  EXPECT_EQ(Alarmed(*viewer_->Map), 0);
}

TEST_F(MapEditorTest, EditingNeedsEditModeAndTheMapRight) {
  auto e = Editor();
  // The false result keeps a drag from starting, and the prompt tells the user why.
  EXPECT_TRUE(Answering(true, [&] { EXPECT_FALSE(e->tvCameraMouseDown()); }));
  EXPECT_EQ(e->LastPrompt, "Please operate in edit mode");
  // Emptied so that the next check cannot pass on the text of the first prompt.
  e->LastPrompt.clear();
  EXPECT_TRUE(Answering(true, [&] { e->actMapFileExecute(); }));
  EXPECT_EQ(e->LastPrompt, "Please operate in edit mode");
  EXPECT_FALSE(e->MapDragDrop(CameraItem(*e, gate_, 0), QPoint(10, 10)));
  e->actSaveMapExecute();  // nothing outside edit mode
  EXPECT_FALSE(fs::exists(MapFolder() / "map.dat"));
  EXPECT_EQ(changed_, 0);
  EXPECT_FALSE(e->pnTitle->isVisible());

  struct Case {
    int level;
    uint32_t group6;
    bool editing;
  };
  // Level 1 edits with no right in group 6. Level 2 needs the right: value 1 gives it, 0 does not.
  // Level 3 with value 2 may not edit.
  for (const Case& c : {Case{1, 0u, true}, Case{2, 0u, false}, Case{2, 1u, true}, Case{3, 2u, false}}) {
    corvel::TRole role(7);
    role.LEVEL = static_cast<uint8_t>(c.level);
    role.SetRight(6, c.group6);
    auto r = Editor(&role);
    for (QAction* a : {r->actMapFile, r->actSaveMap, r->actChangeMapName, r->actEditorMode})
      EXPECT_EQ(a->isVisible(), c.editing) << c.level << " " << c.group6 << " " << a->text().toStdString();
    // Reloading stays available to these four roles, while the actions for a new map and for
    // deleting a map stay hidden from them.
    EXPECT_TRUE(r->actRefresh->isVisible());
    EXPECT_FALSE(r->actNewMap->isVisible());
    EXPECT_FALSE(r->actDelMap->isVisible());
  }
}

TEST_F(MapEditorTest, TheNodeMenuShowsPropertiesAndDeletesLinksButNotInAlarm) {
  WriteMap({{10001, QPoint(20, 20)}, {10003, QPoint(80, 20)}});
  auto e = Editor();
  ASSERT_EQ(e->Map->NodeCount(), 2);
  EXPECT_EQ(e->Map->NodePicture(0)->ImageLabel()->text(), QStringLiteral("Camera 02"));  // from the tree
  const QList<QAction*> menu = e->Map->PopupMenu()->actions();
  EXPECT_EQ(menu[0]->text(), QStringLiteral("Properties"));
  EXPECT_EQ(menu[1]->text(), QStringLiteral("Delete Current"));
  EXPECT_EQ(menu[2]->text(), QStringLiteral("Delete All"));

  // The menu's handlers work on the selected node, so a node is selected before an entry is
  // triggered.
  e->Map->SelectNode(10001);
  EXPECT_TRUE(Answering(true, [&] { menu[0]->trigger(); }));
  // Node 10001 is linked to channel 1, counted from 0, and the prompt shows it as 2.
  EXPECT_EQ(e->LastPrompt, "Name: Gate\nHost: 10.0.0.5\nPort: 8000\nChannel: 2");

  EditMode(*e);
  // Channel 1 belongs to node 10001, the very node whose deletion is tried next.
  ASSERT_TRUE(e->ShowCameraAlarm(gate_->Host, gate_->Port, 1));
  e->Map->SelectNode(10001);
  menu[1]->trigger();  // refused in alarm
  EXPECT_EQ(e->Map->NodeCount(), 2);
  e->actClearAlarmExecute();
  e->Map->SelectNode(10001);
  menu[1]->trigger();
  ASSERT_EQ(e->Map->NodeCount(), 1);
  TMapNode link;
  // Deleting a node takes its link along and leaves the link of the other node in place.
  EXPECT_FALSE(GlobalMapData().ReadNode(10001, link));
  EXPECT_TRUE(GlobalMapData().ReadNode(10003, link));
  TMapFileData saved;
  // The test does not call save: the menu entry has already written the file.
  ASSERT_EQ(ReadMapFile(MapFolder() / "map.dat", &saved), TMapFileResult::kLoaded);
  ASSERT_EQ(saved.Nodes.size(), 1u);
  EXPECT_EQ(saved.Nodes[0].NodeId, 10003);

  e->Map->SelectNode(10003);
  EXPECT_TRUE(Answering(false, [&] { menu[2]->trigger(); }));  // "Sure to Delete?" cancelled
  EXPECT_EQ(e->LastPrompt, "Sure to Delete?");
  EXPECT_EQ(e->Map->NodeCount(), 1);
  EXPECT_TRUE(Answering(true, [&] { menu[2]->trigger(); }));
  EXPECT_EQ(e->Map->NodeCount(), 0);
  EXPECT_FALSE(GlobalMapData().ReadNode(10003, link));
  ASSERT_EQ(ReadMapFile(MapFolder() / "map.dat", &saved), TMapFileResult::kLoaded);
  // "saved" still held node 10003 from the read before, so an empty list also shows that reading
  // replaces the old nodes.
  EXPECT_TRUE(saved.Nodes.empty());
}

TEST_F(MapEditorTest, TheAreaDialogAppliesAtOnceCancelRestoresAndOkStores) {
  Picture(MapFolder() / "floor.jpg", 400, 300);
  TMapFileData d;
  d.MapPic = "floor.jpg";
  d.MapId = 0;
  TSiteInfo area;
  area.NodeId = 10000;
  area.NodeType = kMapNodeArea;
  area.NodeName = "Hall";
  area.X = 30;
  area.Y = 30;
  area.W = 80;
  area.H = 30;
  // A submap that is set from the start lets the test tell cancel, which keeps it, from OK, which
  // writes the dialog's choice.
  area.SubMap = 4;
  d.Nodes.push_back(area);
  ASSERT_TRUE(WriteMapFile(MapFolder() / "map.dat", d));
  auto e = Editor();
  EditMode(*e);
  ASSERT_EQ(e->Map->NodeCount(), 1);
  // The dialog changes this widget in place, so one pointer serves both dialogs below.
  QWidget* label = e->Map->NodeControl(0);

  {
    TfrmAreaSetup dialog(e->Map, 10000, e.get());
    EXPECT_EQ(dialog.edtName->text(), QStringLiteral("Hall"));
    dialog.seWidth->setValue(120);
    EXPECT_EQ(label->width(), 120);  // at once
    dialog.SetBackColor(0x00FF00);
    EXPECT_TRUE(label->autoFillBackground());
    // The width goes back from 120 to 80 and the background is switched off again, though both
    // were already applied to the map.
    dialog.btnCancelClick();
    EXPECT_EQ(label->width(), 80);
    EXPECT_FALSE(label->autoFillBackground());
    EXPECT_EQ(e->Map->Node(0).SubMap, 4);
  }
  {
    TfrmAreaSetup dialog(e->Map, 10000, e.get());
    dialog.edtName->setText(QStringLiteral("Lobby"));
    dialog.seHeight->setValue(40);
    dialog.seFontSize->setValue(14);
    dialog.btnOKClick();
    const TSiteInfo& r = e->Map->Node(0);
    EXPECT_EQ(r.NodeName, "Lobby");
    EXPECT_EQ(r.H, 40);
    EXPECT_EQ(r.FontSize, 14);
    // The 4 from the file is replaced: OK stores the dialog's empty choice as 0.
    EXPECT_EQ(r.SubMap, 0);  // no link chosen
    EXPECT_EQ(label->height(), 40);
  }
  // Set before the dialog is built, which then starts with its OK button and width field disabled.
  e->Map->ViewMode = true;
  TfrmAreaSetup view(e->Map, 10000, e.get());
  EXPECT_FALSE(view.btnOK->isEnabled());
  EXPECT_FALSE(view.seWidth->isEnabled());
}

// Which pictures of data/Map a start leaves: only a map.dat that was read and whose background
// exists lets the others go.
TEST_F(MapEditorTest, AStartDeletesOtherPicturesOnlyWhenMapDatNamesABackgroundThatExists) {
  struct Case {
    const char* name;
    const char* map_dat;  // the file's text; null: none
    bool background;      // floor.jpg exists
    bool deletes;
  };
  // The first four cases each fail one condition and must delete nothing: no file, a file that
  // cannot be read, a named picture that is missing, no picture named. The last one meets them
  // all.
  const Case cases[] = {
      {"no map.dat", nullptr, true, false},
      {"a damaged map.dat", "<Root MapPic=", true, false},
      {"a background that is missing", "<?xml version=\"1.0\"?><Root MapPic=\"floor.jpg\" MapId=\"0\"/>", false, false},
      {"no background named", "<?xml version=\"1.0\"?><Root MapId=\"0\"/>", true, false},
      {"its background there", "<?xml version=\"1.0\"?><Root MapPic=\"floor.jpg\" MapId=\"0\"/>", true, true},
  };
  for (const Case& c : cases) {
    // Pictures left by the case before would blur the result, so each case starts with an empty
    // folder.
    fs::remove_all(MapFolder());
    fs::create_directories(MapFolder());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the editor starts.
    if (c.map_dat != nullptr) std::ofstream(MapFolder() / "map.dat") << c.map_dat;
    if (c.background) Picture(MapFolder() / "floor.jpg", 200, 150);
    Picture(MapFolder() / "old.jpg", 20, 20);
    // The extension in capitals checks that pictures are recognised whatever the case of their
    // letters.
    Picture(MapFolder() / "older.BMP", 20, 20);
    std::ofstream(MapFolder() / "notes.txt") << "kept";
    { auto e = Editor(); }
    EXPECT_EQ(fs::exists(MapFolder() / "old.jpg"), !c.deletes) << c.name;
    EXPECT_EQ(fs::exists(MapFolder() / "older.BMP"), !c.deletes) << c.name;
    EXPECT_EQ(fs::exists(MapFolder() / "floor.jpg"), c.background) << c.name;
    // A file that is no picture stays in each case, even when the old pictures go.
    EXPECT_TRUE(fs::exists(MapFolder() / "notes.txt")) << c.name;
  }
}

TEST_F(MapEditorTest, ClosingTellsTheMainWindowAndADoubleClickOnAMissingDeviceShowsError) {
  WriteMap({{10000, QPoint(20, 20)}});
  auto e = Editor();
  gate_->Host = "10.0.0.99";  // the link's device is gone
  e->MapNodeDblClick(kMapNodePicture, 10000);
  ASSERT_NE(e->PopupVideo, nullptr);
  EXPECT_EQ(e->PopupVideo->lb1->text(), QStringLiteral("error."));
  EXPECT_TRUE(e->PopupVideo->isVisible());
  e->LastPrompt.clear();
  e->MapNodeProperty(0, 10000);  // no prompt for a device that no longer exists
  EXPECT_TRUE(e->LastPrompt.empty());
  e->close();
  EXPECT_TRUE(e->Closing);
  // Nothing was saved in this test, so the single message comes from closing.
  EXPECT_TRUE(Until([&] { return changed_ == 1; }));
}

}  // namespace
