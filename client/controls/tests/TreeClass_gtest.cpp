#include "client/controls/TreeClass.h"

#include <algorithm>
#include <vector>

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
        cameras[d * 3 + c] =
            tree.AddNode(devices[d], QString("Camera %1").arg(c + 1), &camera_objects[d * 3 + c], nullptr);
      }
    }
    tree.expandAll();
    tree.OnNodeCheck = [this](TTreeViewEx* t, TTreeNode* node, bool checked) {
      checks.emplace_back(node, checked);
      const TCheckState state = checked ? TCheckState::csChecked : TCheckState::csUnchecked;
      t->UpdateParents(node, state);
      t->UpdateChildren(node, state);
    };
    tree.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&tree));
  }
  QPoint CheckPoint(TTreeNode* node) { return tree.CheckRect(node).center(); }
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
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[changes.size() - 2], std::make_pair(cameras[2], false));
  EXPECT_EQ(changes.back(), std::make_pair(cameras[3], true));
  tree.Clear();
  EXPECT_EQ(tree.topLevelItemCount(), 0);
  tree.Clear();  // empty: nothing happens
}

TEST_F(CheckTree, HoverSamplesAndFiresOnceAfterTheLastSample) {
  // Each hover with the time it came and how many samples had been taken by then; the bounds
  // below come from the times measured here, as a loaded machine stretches the moves.
  struct Hover {
    qint64 at;
    int samples;
    TTreeNode* node;
  };
  std::vector<Hover> hovers;
  QElapsedTimer clock;
  clock.start();
  tree.OnNodeHover = [&](TTreeViewEx*, TTreeNode* node, QPoint&, bool) {
    hovers.push_back({clock.elapsed(), tree.HoverSamples(), node});
  };
  QTest::qWait(TTreeViewEx::kHoverSampleMs + 20);  // past the first sample window
  const QPoint at = CaptionPoint(cameras[1]);
  const int before = tree.HoverSamples();
  qint64 last_sample_not_before = -1;  // taken on the move that started at this time, or later
  qint64 longest_gap = 0;
  QElapsedTimer moving;
  moving.start();
  for (int i = 0, samples = before; moving.elapsed() < 700 && i < 100; ++i) {
    const qint64 move_at = clock.elapsed();
    QTest::mouseMove(tree.viewport(), at + QPoint(i % 2, 0));
    QTest::qWait(20);
    if (tree.HoverSamples() != samples) last_sample_not_before = move_at;
    samples = tree.HoverSamples();
    longest_gap = std::max(longest_gap, clock.elapsed() - move_at);
  }
  const qint64 moved_for = moving.elapsed();
  const int samples = tree.HoverSamples() - before;
  // At most one sample per 500 ms: two at most in 700 ms, more only if the moves took longer.
  EXPECT_GE(samples, 1);
  EXPECT_LE(samples, 1 + moved_for / TTreeViewEx::kHoverSampleMs) << "moved for " << moved_for << " ms";
  const int total = tree.HoverSamples();
  const auto after_last = [&] {
    return std::count_if(hovers.begin(), hovers.end(), [&](const Hover& h) { return h.samples == total; });
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return after_last() > 0; }, 10000));
  QTest::qWait(300);
  EXPECT_EQ(after_last(), 1) << "once after the last sample";
  for (int n = before + 1; n < total; ++n) {
    EXPECT_LE(std::count_if(hovers.begin(), hovers.end(), [&](const Hover& h) { return h.samples == n; }), 1);
  }
  // While the moves come closer than the delay less one sample window, every sample re-arms the
  // timer before it runs out: nothing fires before the last sample.
  if (longest_gap < TTreeViewEx::kHoverDelayMs - TTreeViewEx::kHoverSampleMs) {
    EXPECT_EQ(static_cast<long>(hovers.size()), after_last()) << "longest gap " << longest_gap << " ms";
  }
  ASSERT_FALSE(hovers.empty());
  // A coarse timer may run up to 5 % early; both times are whole milliseconds (cut, not rounded), so
  // their difference may come out one short of what passed.
  EXPECT_GE(hovers.back().at - last_sample_not_before, TTreeViewEx::kHoverDelayMs * 95 / 100 - 1);
  EXPECT_EQ(hovers.back().node, cameras[1]);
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
  const QPoint at = tree.IconRect(cameras[4]).center();
  QTest::mouseMove(tree.viewport(), at);
  EXPECT_TRUE(QTest::qWaitFor([&] { return hovers > 0; }, 3000));
  EXPECT_TRUE(on_icon);
  EXPECT_EQ(where, at);
}

}  // namespace
}  // namespace corvel
