/*
 * Drives a check tree with simulated mouse events and watches what it reports through its
 * callbacks. The fixture builds and shows the tree and wires OnNodeCheck to spread a check up and
 * down, because SetNodeChecked alone does not cascade. The tests then click on the check image or
 * the caption, or move the pointer, and compare the recorded events and node states. Each test
 * gets a fresh fixture, so no state passes between them.
 */
#include "TreeClass.h"

#include <gtest/gtest.h>

#include <QTest>

#include "tests/support/TestHome.h"

namespace corvel {
namespace {

// Two devices with three cameras each; the rights dialog's wiring of OnNodeCheck.
struct CheckTree : ::testing::Test {
  TTreeViewEx tree;
  int camera_objects[6] = {};
  TTreeNode* devices[2] = {};
  TTreeNode* cameras[6] = {};
  std::vector<std::pair<TTreeNode*, bool>> checks;

  CheckTree() {
    tree.resize(260, 220);
    for (int d = 0; d < 2; ++d) {
      devices[d] = tree.AddNode(nullptr, QString("DVR %1").arg(d + 1), nullptr, nullptr);
      for (int c = 0; c < 3; ++c) {
        // The index d * 3 + c runs across both devices, so cameras[4] is Camera 2 of DVR 2. Each
        // camera carries the address of its own int, which serves only as an identity to compare.
        cameras[d * 3 + c] =
            tree.AddNode(devices[d], QString("Camera %1").arg(c + 1), &camera_objects[d * 3 + c], nullptr);
      }
    }
    tree.expandAll();
    // The report is recorded before the cascade. The single entry expected after the first click
    // on a camera shows that UpdateParents raises no reports of its own.
    tree.OnNodeCheck = [this](TTreeViewEx* t, TTreeNode* node, bool checked) {
      checks.emplace_back(node, checked);
      const TCheckState state = checked ? TCheckState::csChecked : TCheckState::csUnchecked;
      t->UpdateParents(node, state);
      t->UpdateChildren(node, state);
    };
    tree.show();
    // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor. A failure is therefore recorded but the test body still runs.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&tree));
  }
  QPoint CheckPoint(TTreeNode* node) { return tree.CheckRect(node).center(); }
  // visualItemRect gives viewport coordinates, which the clicks use too. Going 20 pixels right of
  // the check image leaves that image but stays in the node's row.
  QPoint CaptionPoint(TTreeNode* node) {
    const QRect r = tree.visualItemRect(node);
    return QPoint(tree.CheckRect(node).right() + 20, r.center().y());
  }
};

TEST_F(CheckTree, NodesCarryTheirRecords) {
  EXPECT_EQ(tree.GetNodeObject(cameras[4]), &camera_objects[4]);
  EXPECT_EQ(tree.GetNodeObject(devices[0]), nullptr);
  EXPECT_EQ(tree.NodeRecord(cameras[0])->Text, "Camera 1");
  tree.SetNodeChecked(nullptr, true);
  tree.SetNodeChecked(cameras[1], true);
  EXPECT_TRUE(tree.IsNodeChecked(cameras[1]));
  EXPECT_FALSE(tree.IsNodeChecked(devices[0])) << "no cascade";
  EXPECT_FALSE(tree.IsNodeChecked(cameras[0]));
}

TEST_F(CheckTree, CheckImageClicksVersusCaptionClicks) {
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CaptionPoint(cameras[0]));
  EXPECT_TRUE(checks.empty()) << "a caption click reports nothing";
  EXPECT_EQ(tree.currentItem(), cameras[0]);
  EXPECT_FALSE(tree.IsNodeChecked(cameras[0]));

  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CheckPoint(cameras[0]));
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0], std::make_pair(cameras[0], true));
  EXPECT_EQ(TTreeViewEx::NodeState(devices[0]), TCheckState::csPartiallyChecked) << "one of three cameras";

  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CheckPoint(devices[0]));
  EXPECT_EQ(checks.back(), std::make_pair(devices[0], true)) << "a mixed node becomes checked";
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(tree.IsNodeChecked(cameras[c])) << "carried down";
  EXPECT_FALSE(tree.IsNodeChecked(cameras[3]));

  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CheckPoint(cameras[1]));
  EXPECT_EQ(TTreeViewEx::NodeState(devices[0]), TCheckState::csPartiallyChecked) << "carried up";
  tree.UpdateChildren(devices[0], TCheckState::csUnchecked);
  EXPECT_FALSE(tree.IsNodeChecked(cameras[0]));
  // Cameras 1 and 2 are unchecked by now, so a checked state passed up for camera 0 gives a mixed
  // device, not a checked one.
  tree.UpdateParents(cameras[0], TCheckState::csChecked);
  EXPECT_EQ(TTreeViewEx::NodeState(devices[0]), TCheckState::csPartiallyChecked);
  tree.grab().save(QString::fromStdString((corvel::test::OutputDir("controls") / "check_tree.png").string()));
}

TEST_F(CheckTree, PressesOnCaptionsAndNodeEvents) {
  int presses = 0;
  tree.OnNodePress = [&](TTreeViewEx*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++presses; };
  std::vector<std::pair<TTreeNode*, bool>> changes;
  tree.NodeRecord(cameras[2])->OnNodeChange = [&](TTreeNode* n, bool s) { changes.emplace_back(n, s); };
  tree.NodeRecord(cameras[3])->OnNodeChange = [&](TTreeNode* n, bool s) { changes.emplace_back(n, s); };
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CheckPoint(cameras[2]));
  EXPECT_EQ(presses, 0) << "a press on the check image is no node press";
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CaptionPoint(cameras[2]));
  EXPECT_EQ(presses, 1);
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, CaptionPoint(cameras[3]));
  // Guards size() - 2 below, which would wrap round on a shorter vector. Only the last two entries
  // are compared: the node being left reports false before the new one reports true.
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[changes.size() - 2], std::make_pair(cameras[2], false));
  EXPECT_EQ(changes.back(), std::make_pair(cameras[3], true));
  tree.Clear();
  EXPECT_EQ(tree.topLevelItemCount(), 0);
  tree.Clear();  // empty: nothing happens
}

TEST_F(CheckTree, HoverSamplesAndFiresOnceAfterTheLastSample) {
  int hovers = 0;
  TTreeNode* hovered = nullptr;
  tree.OnNodeHover = [&](TTreeViewEx*, TTreeNode* node, QPoint&, bool) {
    ++hovers;
    hovered = node;
  };
  QTest::qWait(TTreeViewEx::kHoverSampleMs + 20);  // past the first sample window
  const QPoint at = CaptionPoint(cameras[1]);
  QElapsedTimer moving;
  moving.start();
  for (int i = 0; moving.elapsed() < 700 && i < 100; ++i) {
    // The one-pixel wobble gives each step a new position on the same caption.
    QTest::mouseMove(tree.viewport(), at + QPoint(i % 2, 0));
    QTest::qWait(20);
  }
  // At most one sample per 500 ms: two at most in 700 ms.
  EXPECT_GE(tree.HoverSamples(), 1);
  EXPECT_LE(tree.HoverSamples(), 2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return hovers > 0; }, 3000));
  // Leaves time for a second, unwanted report to arrive. qWait keeps processing events, so a
  // pending timer can still fire, which a plain sleep would prevent.
  QTest::qWait(300);
  EXPECT_EQ(hovers, 1);
  EXPECT_EQ(hovered, cameras[1]);
}

TEST_F(CheckTree, HoverOnANodeIconSaysSo) {
  QPixmap icon(16, 16);
  icon.fill(Qt::darkCyan);
  cameras[4]->setIcon(0, QIcon(icon));
  bool on_icon = false;
  QPoint where;
  int hovers = 0;
  tree.OnNodeHover = [&](TTreeViewEx*, TTreeNode*, QPoint& point, bool icon_hit) {
    ++hovers;
    on_icon = icon_hit;
    where = point;
  };
  QTest::qWait(TTreeViewEx::kHoverSampleMs + 20);
  // Taken after the icon is set, so that the rectangle belongs to a node that has one.
  const QPoint at = tree.IconRect(cameras[4]).center();
  QTest::mouseMove(tree.viewport(), at);
  EXPECT_TRUE(QTest::qWaitFor([&] { return hovers > 0; }, 3000));
  EXPECT_TRUE(on_icon);
  EXPECT_EQ(where, at);
}

}  // namespace
}  // namespace corvel
