/*
 * Drives a split preview frame in a real window with simulated mouse events and direct calls, then
 * checks cell geometry, selection, callbacks and pixels. The fixture builds the window, creates
 * the cells and applies a layout; tests then look cells up by position, which a swap changes.
 * Mouse events go to a cell's video panel, and their effect is read back from the cell, the frame
 * or a handler. Some placements, and pictures presented from other threads, arrive through the
 * event queue, so those tests run events before checking.
 */
#include "client/controls/PreviewFrame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <atomic>
#include <climits>
#include <memory>
#include <thread>

#include "compat/video_surface.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

// A frame filling a shown top-level window.
struct Frame : ::testing::Test {
  // The host owns the frame through Qt's parent link, so the raw pointer needs no delete. The host
  // is declared first because the frame's initialiser takes its address.
  std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
  TPreviewFrame* frame = new TPreviewFrame(host.get());

  // The cells have to exist before the layout is set: a layout with more cells than the frame has
  // is ignored. Exposure is awaited first so that mouse events and grabs meet a window already on
  // screen.
  void Make(int cells, int width, int height, int splitter) {
    host->resize(width, height);
    frame->setGeometry(0, 0, width, height);
    frame->SetChannelCount(cells);
    frame->SetPicFile(SkinDir() + "/idle.png");
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    frame->SetSplitter(splitter);
    // Runs work the layout change left in the queue, so that tests start from settled geometry.
    QApplication::processEvents();
  }
  // Looks up by current position, not by creation index. After a swap the same argument yields
  // another cell, so tests that follow one cell keep its pointer.
  TChannel* At(int position) const { return frame->GetChannel(position); }
  static QPoint Middle(TChannel* cell) { return cell->VideoPanel()->rect().center(); }
  // Points are relative to the video panel, which lies inside the cell, so they differ from the
  // cell coordinates that the frame reports.
  static void Press(TChannel* cell, QPoint p) { QTest::mousePress(cell->VideoPanel(), Qt::LeftButton, {}, p); }
  static void Release(TChannel* cell, QPoint p) { QTest::mouseRelease(cell->VideoPanel(), Qt::LeftButton, {}, p); }
  // With a real mouse a full click precedes the double click event, so a plain click is sent
  // first. A cell that can be selected is thus already selected when the double click arrives.
  static void DoubleClick(TChannel* cell) {
    QTest::mouseClick(cell->VideoPanel(), Qt::LeftButton, {}, Middle(cell));
    QTest::mouseDClick(cell->VideoPanel(), Qt::LeftButton, {}, Middle(cell));
  }
};

TEST_F(Frame, CellsAreCreatedOnceAndNamed) {
  Make(64, 960, 540, 9);
  EXPECT_EQ(frame->ChannelCount(), 64);
  // Once cells exist, a second count changes nothing, not even a smaller one: 64 stay.
  frame->SetChannelCount(16);
  EXPECT_EQ(frame->ChannelCount(), 64);
  EXPECT_EQ(At(0)->CameraName(), QStringLiteral("摄像机01"));
  EXPECT_EQ(At(63)->CameraName(), QStringLiteral("摄像机64"));
  EXPECT_EQ(At(63)->id(), 63);
  EXPECT_EQ(frame->GetChannel(64), nullptr);
  // Positions run from 0 to 63, so 64 and -1 are the nearest values outside on either side, and
  // both give null.
  EXPECT_EQ(frame->GetChannel(-1), nullptr);
  // Layout 9 on 960 x 540; the cells beyond it are 0 x 0 and visible.
  EXPECT_EQ(At(8)->geometry(), QRect(640, 360, 320, 180));
  EXPECT_EQ(At(9)->size(), QSize(0, 0));
  EXPECT_FALSE(At(9)->isHidden());
  // Position 0 is selected from the start, without any press.
  EXPECT_TRUE(At(0)->Selected());
  EXPECT_EQ(frame->CurrChannel(), At(0));
  // Idle cells of the layout show the idle picture.
  EXPECT_FALSE(At(3)->IdleImage()->isHidden());

  // An unreadable idle picture keeps the one there was.
  const QImage idle = frame->IdlePicture();
  // The picture is compared by content before and after, so a failed load must not blank it.
  frame->SetPicFile(SkinDir() + "/no-such.png");
  EXPECT_EQ(frame->IdlePicture(), idle);

  TPreviewFrame big;
  // The largest layout has 81 cells. One more is refused as a whole and not cut down to 81, so no
  // cell is created.
  big.SetChannelCount(82);
  EXPECT_EQ(big.ChannelCount(), 0);
}

TEST_F(Frame, FrameColourAndLayoutsAboveTheCellCount) {
  Make(4, 800, 600, 4);
  EXPECT_EQ(frame->Color(), clGray);
  frame->SetSplitter(2);
  // Layout 2 has a background of its own, while layout 4 above uses the plain grey.
  EXPECT_EQ(frame->Color(), 0x141414u);
  frame->SetSplitter(9);  // a frame of 4 cells: ignored
  EXPECT_EQ(frame->Splitter(), 2);
}

TEST_F(Frame, PressSelectsTheCellAndReportsCellCoordinates) {
  Make(16, 800, 600, 4);
  QObject* sender = nullptr;
  QPoint reported;
  // The sender is the cell although the press lands on its video panel, and the point is shifted
  // to the cell's origin: (10, 20) on a panel at (1, 1) gives (11, 21).
  frame->OnMouseDown = [&](QObject* s, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    sender = s;
    reported = QPoint(x, y);
  };
  int clicks = 0;
  frame->OnClick = [&](QObject*) { ++clicks; };
  QTest::mouseClick(At(2)->VideoPanel(), Qt::LeftButton, {}, QPoint(10, 20));
  EXPECT_EQ(sender, At(2));
  EXPECT_EQ(reported, QPoint(11, 21));  // the video panel lies at (1, 1) of the cell
  EXPECT_TRUE(At(2)->Selected());
  EXPECT_FALSE(At(0)->Selected());
  // A count of 1 shows that the press moved the selection from position 0 and did not add to it.
  EXPECT_EQ(frame->GetSelectCount(), 1);
  EXPECT_EQ(frame->CurrSelected(), 2);
  EXPECT_EQ(frame->CurrChannel(), At(2));
  EXPECT_EQ(clicks, 1);

  // Setting the position in code moves the selection just as a press does, including clearing the
  // old cell.
  frame->SetCurrSelected(3);
  EXPECT_EQ(frame->CurrChannel(), At(3));
  EXPECT_FALSE(At(2)->Selected());
  frame->SetCurrSelected(16);  // outside the cells
  EXPECT_EQ(frame->CurrSelected(), 3);
}

TEST_F(Frame, BarClicksSelectTheCellAndOnlyButtonsReachTheUser) {
  Make(16, 800, 600, 4);
  TChannel* cell = At(3);
  cell->SetButtonVisibled(3);
  EXPECT_EQ(cell->ButtonVisibled(), 0);
  cell->SetBarVisible(true);
  QApplication::processEvents();
  std::vector<int> indexes;
  // The handler answers through its reference argument. It sets clicked to true here, and the
  // button is expected to be down afterwards.
  cell->OnCBButtonClick = [&](QObject* s, int index, bool& clicked) {
    EXPECT_EQ(s, cell);
    indexes.push_back(index);
    clicked = true;
  };
  // The camera edit lies on the bar but is no button: the click selects the cell, and the button
  // handler is not called.
  QTest::mouseClick(cell->CB()->EditCamera, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(frame->CurrSelected(), 3);
  EXPECT_TRUE(indexes.empty());
  QTest::mouseClick(cell->CB()->GetButton(0), Qt::LeftButton, {}, QPoint(8, 8));
  EXPECT_EQ(indexes, std::vector<int>{0});
  EXPECT_TRUE(cell->CB()->GetButton(0)->Down());
  // The bar takes the top 20 pixels; the video panel moves below it.
  EXPECT_EQ(cell->VideoPanel()->geometry().top(), 21);
}

TEST_F(Frame, DoubleClickEntersFullCellViewAndLeavesIt) {
  Make(64, 960, 540, 9);
  std::vector<std::pair<QObject*, bool>> zooms;
  frame->OnZoom = [&](QObject* s, bool on) { zooms.emplace_back(s, on); };
  TChannel* cell = At(4);
  // The rectangle in the layout is kept because leaving full-cell view must restore it exactly.
  const QRect bounds = cell->geometry();
  DoubleClick(cell);
  EXPECT_TRUE(frame->IsFullScreen());
  EXPECT_EQ(cell->geometry(), frame->rect());
  EXPECT_TRUE(At(0)->isHidden());
  // The enlarged cell loses its selection for as long as the view lasts and gets it back on
  // return.
  EXPECT_FALSE(cell->Selected());
  ASSERT_EQ(zooms.size(), 1u);
  EXPECT_EQ(zooms[0], std::make_pair(static_cast<QObject*>(cell), true));
  // Selection by press is off in full-cell view, and the frame's click is not raised.
  int clicks = 0;
  frame->OnClick = [&](QObject*) { ++clicks; };
  QTest::mouseClick(cell->VideoPanel(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(clicks, 0);

  // A second double click on the same cell leaves the view. OnZoom then reports false, so each
  // round trip gives one true and one false.
  QTest::mouseDClick(cell->VideoPanel(), Qt::LeftButton, {}, Middle(cell));
  EXPECT_FALSE(frame->IsFullScreen());
  EXPECT_EQ(cell->geometry(), bounds);
  EXPECT_FALSE(At(0)->isHidden());
  EXPECT_TRUE(cell->Selected());
  ASSERT_EQ(zooms.size(), 2u);
  EXPECT_FALSE(zooms[1].second);

  // A resize in full-cell view leaves it and shows every cell of the layout.
  DoubleClick(cell);
  ASSERT_TRUE(frame->IsFullScreen());
  // No events are run between the resize and the checks, so the view must be left within the
  // resize itself. Cell 4 is in the middle of the 3 x 3 grid: 900 / 3 = 300 gives its left, and
  // 500 / 3 = 166.7 rounds to a top of 167.
  frame->resize(900, 500);
  EXPECT_FALSE(frame->IsFullScreen());
  EXPECT_FALSE(At(0)->isHidden());
  EXPECT_EQ(At(4)->geometry(), QRect(300, 167, 299, 166));
}

TEST_F(Frame, BigCellSwapInLayoutThirteenButFullViewInTwelve) {
  Make(64, 960, 540, 13);
  std::vector<std::pair<QObject*, bool>> zooms;
  frame->OnZoom = [&](QObject* s, bool on) { zooms.emplace_back(s, on); };
  TChannel* big = At(0);
  TChannel* small = At(5);
  // Both rectangles are taken before the swap, since afterwards each cell must have exactly the
  // other's.
  const QRect big_bounds = big->geometry();
  const QRect small_bounds = small->geometry();
  DoubleClick(small);
  EXPECT_FALSE(frame->IsFullScreen());
  EXPECT_EQ(At(0), small);
  EXPECT_EQ(At(5), big);
  // Tag follows the position, so it changes hands with the geometry, unlike id, which is checked
  // below.
  EXPECT_EQ(small->Tag, 0);
  EXPECT_EQ(big->Tag, 5);
  EXPECT_EQ(small->geometry(), big_bounds);
  EXPECT_EQ(big->geometry(), small_bounds);
  ASSERT_EQ(zooms.size(), 1u);
  // A swap raises OnZoom too, but with false, since no cell fills the frame.
  EXPECT_EQ(zooms[0], std::make_pair(static_cast<QObject*>(small), false));
  EXPECT_EQ(small->id(), 5);  // the creation index stays

  // Layout 12 has no big cell to swap with, so a double click there enlarges the cell to the whole
  // frame.
  frame->SetSplitter(12);
  DoubleClick(At(6));
  EXPECT_TRUE(frame->IsFullScreen());
  EXPECT_EQ(At(6)->geometry(), frame->rect());

  // With SwitchPanel off, layout 13 zooms too.
  frame->SetSplitter(13);
  frame->SwitchPanel = false;
  DoubleClick(At(7));
  EXPECT_TRUE(frame->IsFullScreen());
}

TEST_F(Frame, CirclePreviewAndLayoutOneIgnoreDoubleClicks) {
  Make(16, 800, 600, 4);
  frame->CirclePreview = true;
  DoubleClick(At(1));
  EXPECT_FALSE(frame->IsFullScreen());
  frame->CirclePreview = false;
  // In layout 1 there is a single cell in view, so a double click has nothing to enlarge or swap.
  frame->SetSplitter(1);
  DoubleClick(At(0));
  EXPECT_FALSE(frame->IsFullScreen());
}

// Drags a cell's video panel by the mouse from one cell to another.
void DragPanel(TChannel* from, TChannel* to) {
  // All mouse events go to the source panel, even those over the target, because a widget with a
  // pressed button keeps receiving the mouse until release.
  TDisplayPanel* panel = from->VideoPanel();
  const QPoint start = Frame::Middle(from);
  Frame::Press(from, start);
  QTest::mouseMove(panel, start + QPoint(1, 0));   // arms the drag
  QTest::mouseMove(panel, start + QPoint(30, 0));  // past the threshold
  // The target's middle is carried through screen coordinates into the source panel's own, since
  // the simulated events take points relative to the widget they are sent to.
  const QPoint target = panel->mapFromGlobal(to->VideoPanel()->mapToGlobal(Frame::Middle(to)));
  QTest::mouseMove(panel, target);
  Frame::Release(from, target);
}

TEST_F(Frame, DragAndDropSwapsCells) {
  Make(16, 800, 600, 4);
  frame->CanMoveWnd = true;
  TChannel* a = At(0);
  TChannel* b = At(3);
  const QRect a_bounds = a->geometry();
  const QRect b_bounds = b->geometry();
  int zooms = 0;
  // A swap by dragging must stay silent here, while the swap by double click in a big-cell layout
  // does raise OnZoom.
  frame->OnZoom = [&](QObject*, bool) { ++zooms; };
  DragPanel(a, b);
  EXPECT_EQ(At(3), a);
  EXPECT_EQ(At(0), b);
  EXPECT_EQ(a->geometry(), b_bounds);
  EXPECT_EQ(b->geometry(), a_bounds);
  // The selection goes along with the dragged cell: a was pressed at position 0 and is current at
  // 3.
  EXPECT_EQ(frame->CurrSelected(), 3);
  EXPECT_EQ(zooms, 0);
  EXPECT_FALSE(a->VideoPanel()->Dragging());

  // Dropped on its own cell: swapped with itself, nothing moves.
  DragPanel(b, b);
  // After the first drag b is at position 0. The press on it selects it, and the drop leaves both
  // its place and its rectangle alone.
  EXPECT_EQ(At(0), b);
  EXPECT_EQ(b->geometry(), a_bounds);
  EXPECT_EQ(frame->CurrSelected(), 0);
}

TEST_F(Frame, NoDragWithoutCanMoveWndOrRightAfterADoubleClick) {
  Make(16, 800, 600, 4);
  TChannel* a = At(1);
  // CanMoveWnd has not been switched on yet, so the same mouse path that swaps cells in the test
  // above does nothing.
  DragPanel(a, At(2));
  EXPECT_EQ(At(1), a);

  frame->CanMoveWnd = true;
  frame->SwitchPanel = false;
  // This double click enters full-cell view and the next one leaves it, so the drag that follows
  // starts from the normal layout with only the waiting time against it.
  DoubleClick(a);
  QTest::mouseDClick(a->VideoPanel(), Qt::LeftButton, {}, Middle(a));  // back from full-cell view
  ASSERT_FALSE(frame->IsFullScreen());
  // The drag has to run within 2000 ms of the last double click. A pause added before it would let
  // the swap go through and fail the check.
  DragPanel(a, At(2));
  EXPECT_EQ(At(1), a) << "less than 2000 ms after a double click";
}

// A video panel that is no cell's of this frame (a loose panel, one in a plain widget, the
// frame's own, a cell of another frame) dropped on a cell swaps nothing.
TEST_F(Frame, APanelOfNoCellOfThisFrameDroppedOnACellSwapsNothing) {
  Make(4, 800, 600, 4);
  frame->CanMoveWnd = true;
  std::vector<TChannel*> cells;
  std::vector<QRect> bounds;
  // Keeps both the cell pointers and their rectangles, so that a swap of either kind would show.
  for (int i = 0; i < 4; ++i) cells.push_back(At(i)), bounds.push_back(At(i)->geometry());
  TDisplayPanel loose(nullptr, nullptr);
  QWidget plain;
  // Declared after its parent so that it is destroyed first. In the other order the parent would
  // delete a child that lives on the stack.
  TDisplayPanel in_plain(nullptr, &plain);
  TPreviewFrame other;
  other.SetChannelCount(4);
  for (QObject* source : {static_cast<QObject*>(&loose), static_cast<QObject*>(&in_plain), static_cast<QObject*>(frame),
                          static_cast<QObject*>(other.GetChannel(1)->VideoPanel())}) {
    // The drop handler is called directly, because dragging inside one frame cannot produce these
    // sources.
    At(2)->VideoPanel()->OnDragDrop(At(2)->VideoPanel(), source, 5, 5);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(At(i), cells[i]) << i;
      EXPECT_EQ(At(i)->geometry(), bounds[i]) << i;
    }
  }
  // The foreign cell keeps its position as well, so the drop must not disturb the frame that the
  // source came from.
  EXPECT_EQ(other.GetChannel(1)->Tag, 1);
}

TEST_F(Frame, ValuesThatAreNoLayoutAreIgnored) {
  Make(16, 800, 600, 4);
  frame->SetSplitter(9);
  const QRect bounds = At(3)->geometry();
  // The positive values are all below the frame's 16 cells, so they are refused for having no
  // layout and not for asking for too many cells.
  for (int n : {0, -1, -16, INT_MIN, 3, 7, 11, 15}) {
    frame->SetSplitter(n);
    EXPECT_EQ(frame->Splitter(), 9) << n;
    EXPECT_EQ(At(3)->geometry(), bounds) << n;
  }
  // Refused values leave no trace in the history either; otherwise going back could stop at a
  // layout that was never shown.
  EXPECT_EQ(frame->History().Entries(), QStringList({"4", "9"}));
}

TEST_F(Frame, OtherSourcesDroppedOnACellGoToTheUser) {
  Make(4, 800, 600, 4);
  QObject* dropped = nullptr;
  // The cell accepts any source here, as the user's handler would for something it knows how to
  // drop.
  At(2)->OnWndDragOver = [](QObject*, QObject*, int, int, TDragState, bool& accept) { accept = true; };
  At(2)->OnWndDragDrop = [&](QObject* sender, QObject* source, int, int) {
    // The sender is the video panel and not the cell, unlike in the mouse events that the frame
    // reports.
    EXPECT_EQ(sender, At(2)->VideoPanel());
    dropped = source;
  };
  QWidget tree;
  // The device tree's drop reaches the cell as a Qt drop; here its handler is called as Qt would.
  At(2)->VideoPanel()->OnDragDrop(At(2)->VideoPanel(), &tree, 5, 5);
  // The source is a plain widget and no video panel, so it is handed on instead of being treated
  // as a swap.
  EXPECT_EQ(dropped, &tree);
}

TEST_F(Frame, FindFreeChannelAndPreviewCount) {
  Make(16, 800, 600, 4);
  At(0)->SetPreviewing(true);
  At(1)->SetPreviewing(true);
  // The lowest position that is not previewing wins: 0 and 1 are busy, so 2 is returned.
  EXPECT_EQ(frame->FindFreeChannel(), At(2));
  EXPECT_EQ(frame->GetPreviewCount(), 2);
  EXPECT_TRUE(At(0)->IdleImage()->isHidden());
  for (int i = 0; i < 16; ++i) At(i)->SetPreviewing(true);
  // With all 16 cells previewing in layout 4 there is no fallback, and callers must expect null.
  EXPECT_EQ(frame->FindFreeChannel(), nullptr);
  At(12)->SetPreviewing(false);  // hidden by layout 4, still free
  EXPECT_EQ(frame->FindFreeChannel(), At(12));
  for (int i = 0; i < 16; ++i) At(i)->SetPreviewing(true);
  // Layout 1 differs: position 0 is returned although it is previewing, as all the others are.
  frame->SetSplitter(1);
  EXPECT_EQ(frame->FindFreeChannel(), At(0));
}

TEST_F(Frame, HistoryGoesBackAndForward) {
  Make(64, 960, 540, 4);
  frame->SetSplitter(9);
  frame->SetSplitter(16);
  frame->SetSplitter(16);  // the same value: no entry
  TSplitterHistory& h = frame->History();
  EXPECT_EQ(h.Entries(), QStringList({"4", "9", "16"}));
  EXPECT_EQ(h.Position(), 2);
  // Going back applies the older layout without recording it, so the entries stay and just the
  // position moves, here from 2 to 1.
  EXPECT_TRUE(h.Back());
  EXPECT_EQ(frame->Splitter(), 9);
  EXPECT_EQ(h.Entries(), QStringList({"4", "9", "16"}));
  EXPECT_EQ(h.Position(), 1);
  EXPECT_TRUE(h.Back());
  EXPECT_EQ(frame->Splitter(), 4);
  // At the oldest entry Back returns false and leaves both the layout and the position as they
  // are.
  EXPECT_FALSE(h.Back());
  EXPECT_EQ(frame->Splitter(), 4);
  EXPECT_EQ(h.Position(), 0);
  EXPECT_TRUE(h.Forward());
  EXPECT_EQ(frame->Splitter(), 9);
  EXPECT_TRUE(h.Forward());
  EXPECT_EQ(frame->Splitter(), 16);
  // Forward stops in the same way at the newest entry, index 2.
  EXPECT_FALSE(h.Forward());
  EXPECT_EQ(h.Position(), 2);
}

TEST_F(Frame, FullHistoryDropsItsOldestEntryOnBack) {
  Make(64, 960, 540, 4);
  // Together with the first layout these make four entries, which fill the history.
  for (int n : {9, 16, 25}) frame->SetSplitter(n);
  TSplitterHistory& h = frame->History();
  ASSERT_EQ(h.Entries(), QStringList({"4", "9", "16", "25"}));
  EXPECT_TRUE(h.Back());
  EXPECT_EQ(frame->Splitter(), 16);
  EXPECT_EQ(h.Entries(), QStringList({"9", "16", "25"}));
  // Dropping 4 shifts the rest down by one, so 16 is now at index 1 while the position is 2. The
  // next Back therefore steps to index 1 and reads 16 once more.
  EXPECT_EQ(h.Position(), 2);
  EXPECT_TRUE(h.Back());  // reads 16 again: nothing changes
  EXPECT_EQ(frame->Splitter(), 16);
  EXPECT_EQ(h.Entries(), QStringList({"9", "16", "25"}));
}

TEST_F(Frame, PenZonesFollowTheMouseAndRaisePtzCommands) {
  Make(4, 802, 602, 4);  // cells 400 x 300
  TChannel* cell = At(1);
  std::vector<std::pair<TPenPosition, bool>> commands;
  frame->OnPTZCommand = [&](QObject* s, TPenPosition pen, bool stop) {
    EXPECT_EQ(s, cell);
    commands.emplace_back(pen, stop);
  };
  // Pen zones are tracked only while this is on; the end of the test turns it off and sees the pen
  // disappear.
  cell->PTZNotify = true;
  TDisplayPanel* panel = cell->VideoPanel();
  QTest::mouseMove(panel, QPoint(10, 100));
  EXPECT_EQ(cell->Pen(), TPenPosition::ppLeft);
  EXPECT_EQ(panel->cursor().shape(), Qt::BitmapCursor);
  // Equal cache keys mean the panel uses the very pixmap of cursor 1, not merely one that looks
  // the same.
  EXPECT_EQ(panel->cursor().pixmap().cacheKey(), TPreviewFrame::PenCursor(1).pixmap().cacheKey());
  QTest::mouseMove(panel, QPoint(160, 150));
  EXPECT_EQ(cell->Pen(), TPenPosition::ppFocusAdd);
  // Pressing starts the command and releasing stops it, so one click gives the same pen twice,
  // first with stop false and then with stop true.
  QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(160, 150));
  QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(160, 150));
  EXPECT_EQ(commands, (std::vector<std::pair<TPenPosition, bool>>{{TPenPosition::ppFocusAdd, false},
                                                                  {TPenPosition::ppFocusAdd, true}}));
  // No double click while a pen is active.
  QTest::mouseDClick(panel, Qt::LeftButton, {}, QPoint(160, 150));
  EXPECT_FALSE(frame->IsFullScreen());
  // This point lies in no zone, so both the pen and the cursor must go back to normal.
  QTest::mouseMove(panel, QPoint(100, 70));
  EXPECT_EQ(cell->Pen(), TPenPosition::ppNone);
  EXPECT_EQ(panel->cursor().shape(), Qt::ArrowCursor);

  // Without PTZNotify the pen is dropped on the next move.
  cell->PTZNotify = false;
  QTest::mouseMove(panel, QPoint(10, 100));
  EXPECT_EQ(cell->Pen(), TPenPosition::ppNone);
}

TEST_F(Frame, EightPenCursorsComeFromTheSkin) {
  // Pen cursors are numbered from 1, not from 0.
  for (int k = 1; k <= 8; ++k) {
    EXPECT_EQ(TPreviewFrame::PenCursor(k).shape(), Qt::BitmapCursor) << k;
    EXPECT_EQ(TPreviewFrame::PenCursor(k).pixmap().size(), QSize(32, 32));
    // The hot spot is the centre of the 32 x 32 picture, so the point that selects a zone is under
    // the middle of the cursor.
    EXPECT_EQ(TPreviewFrame::PenCursor(k).hotSpot(), QPoint(16, 16));
  }
  // Guards against one picture being loaded for more than one number.
  EXPECT_NE(TPreviewFrame::PenCursor(1).pixmap().toImage(), TPreviewFrame::PenCursor(2).pixmap().toImage());
}

TEST_F(Frame, PartZoomReportsRectanglesWiderThanThreePixels) {
  Make(4, 802, 602, 4);
  TChannel* cell = At(0);
  std::vector<std::optional<RECT>> zooms;
  // The pointer is null exactly when zooming ends. The rectangle is copied so that nothing is read
  // through the pointer after the call.
  frame->OnPartZoom = [&](QObject*, const RECT* r, bool on) {
    EXPECT_EQ(on, r != nullptr);
    zooms.push_back(r ? std::optional<RECT>(*r) : std::nullopt);
  };
  cell->SetPreviewing(true);
  cell->SetPartZoomMode(true);
  TDisplayPanel* panel = cell->VideoPanel();
  QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(50, 50));
  // From x 50 to 53 is 3 pixels, which is not more than 3. The height of 40 does not make up for
  // it.
  QTest::mouseMove(panel, QPoint(53, 90));
  QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(53, 90));
  EXPECT_TRUE(zooms.empty()) << "3 pixels wide";
  QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(50, 50));
  // From 50 to 54 is 4 pixels, the smallest width that is reported.
  QTest::mouseMove(panel, QPoint(54, 60));
  QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(54, 60));
  ASSERT_EQ(zooms.size(), 1u);
  EXPECT_EQ(zooms[0]->left, 50);
  EXPECT_EQ(zooms[0]->top, 50);
  EXPECT_EQ(zooms[0]->right, 54);
  EXPECT_EQ(zooms[0]->bottom, 60);
  // Dragged to the left: the rectangle is kept as dragged, not normalised.
  QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(80, 80));
  // No move is sent before this release, so the end corner must come from the release itself. From
  // 80 to 20 is -60, so the width test has to work in both directions.
  QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(20, 30));
  ASSERT_EQ(zooms.size(), 2u);
  EXPECT_EQ(zooms[1]->left, 80);
  EXPECT_EQ(zooms[1]->right, 20);
  // Turning the mode off reports the end of zooming without any mouse event.
  cell->SetPartZoomMode(false);
  ASSERT_EQ(zooms.size(), 3u);
  EXPECT_FALSE(zooms[2].has_value());
}

TEST_F(Frame, PictureModesPlaceTheVideoPanel) {
  Make(4, 801, 601, 4);  // cells 400 x 300
  TChannel* cell = At(0);
  ASSERT_EQ(cell->size(), QSize(400, 300));
  cell->SetBarVisible(true);
  int sizes = 0;
  cell->OnSize = [&](QObject*) { ++sizes; };
  frame->SetPictureMode(TPictureMode::pm4X3);
  EXPECT_EQ(frame->Color(), clBlack);
  QApplication::processEvents();  // the placement is queued
  // The height is the limit for 4:3: the panel starts under the bar at 21, and its 371 pixels are
  // centred in 400, with 14 left over on one side and 15 on the other.
  EXPECT_EQ(cell->VideoPanel()->geometry(), QRect(14, 21, 371, 277));
  EXPECT_GE(sizes, 1);
  frame->SetPictureMode(TPictureMode::pm16X9);
  QApplication::processEvents();
  // For 16:9 the width is the limit: the panel takes the full 398 pixels inside the border and is
  // centred in the height below the bar.
  EXPECT_EQ(cell->VideoPanel()->geometry(), QRect(1, 48, 398, 222));
  cell->SetPanelSize(TPanelSize::psD1);
  QApplication::processEvents();
  // The fixed size of 704 x 576 is centred on the whole cell and may reach past it: (400 - 704) /
  // 2 = -152 and (300 - 576) / 2 = -138.
  EXPECT_EQ(cell->VideoPanel()->geometry(), QRect(-152, -138, 704, 576));
  frame->SetPictureMode(TPictureMode::pmNormal);
  EXPECT_EQ(frame->Color(), clGray);
}

TEST_F(Frame, FloatingToolbarOnlyWhenUsed) {
  Make(16, 800, 600, 4);
  int shows = 0;
  frame->OnToolBarShow = [&](QObject*) { ++shows; };
  QTest::mouseMove(At(1)->VideoPanel(), QPoint(20, 20));
  EXPECT_TRUE(frame->ToolBar()->isHidden());
  // The cell under the mouse is tracked even while the toolbar is not in use.
  EXPECT_EQ(frame->EnterWnd(), 1);
  frame->UseToolBar = true;
  QTest::mouseMove(At(2)->VideoPanel(), QPoint(20, 20));
  EXPECT_FALSE(frame->ToolBar()->isHidden());
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(frame->ToolBar()->Channel, At(2));
  const QRect cell = At(2)->geometry();
  // Centred across the cell and 2 pixels above its bottom edge, with the toolbar's initial size of
  // 179 x 55.
  EXPECT_EQ(frame->ToolBar()->pos(),
            QPoint(cell.left() + (cell.width() - 179) / 2, cell.top() + cell.height() - 55 - 2));
  // The user's panel sizes the toolbar.
  auto* panel = new QWidget;
  panel->resize(120, 30);
  frame->ToolBar()->SetToolPanel(panel);
  EXPECT_EQ(frame->ToolBar()->size(), QSize(120, 30));
  // The toolbar becomes the panel's parent and so owns it, which is why the test never deletes it.
  EXPECT_EQ(panel->parentWidget(), frame->ToolBar());
  // Re-placed on the selected cell when that cell is resized while the toolbar shows.
  frame->SetCurrSelected(2);
  At(2)->resize(300, 200);
  // The new size of both counts: (300 - 120) / 2 = 90 across, and 200 - 30 - 2 = 168 down from the
  // cell's corner.
  EXPECT_EQ(frame->ToolBar()->pos(), QPoint(cell.left() + (300 - 120) / 2, cell.top() + 200 - 30 - 2));
  // The timer hides it once the mouse is outside the layout's cells.
  QCursor::setPos(frame->mapToGlobal(QPoint(2000, 2000)));
  // The timer's handler is called directly, so the test does not wait for the interval.
  frame->ToolBarTimer();
  EXPECT_TRUE(frame->ToolBar()->isHidden());
  frame->ShowToolBar(true, At(2));
  frame->SetActive(true);
  EXPECT_TRUE(frame->ToolBar()->isHidden());
}

TEST_F(Frame, TopBarsLieOverTheTopEdgeOfEachCell) {
  Make(16, 800, 600, 4);
  frame->SetTopBarVisibled(true);
  for (int i = 0; i < 4; ++i) {
    TfrmPreviewTopBar* bar = frame->TopBarAt(i);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(At(i)->TopBar, bar);
    EXPECT_FALSE(bar->isHidden());
    // The bars are placed in screen coordinates, so the cell's position has to be mapped out of
    // the frame before it is compared.
    EXPECT_EQ(bar->pos(), frame->mapToGlobal(At(i)->pos()) + QPoint(0, 2));
    EXPECT_EQ(bar->width(), At(i)->width() - 2);
  }
  // Only the marks' glyphs belong to the window; the key colour around them is see-through.
  const QRegion shape = frame->TopBarAt(0)->mask();
  EXPECT_FALSE(shape.isEmpty());
  EXPECT_LT(shape.boundingRect().width(), 80);
  // The marks sit at the right end: nothing of the shape may start further left than 72 pixels
  // from the bar's right edge.
  EXPECT_GE(shape.boundingRect().left(), frame->TopBarAt(0)->width() - 72);
  frame->SetSplitter(1);
  EXPECT_TRUE(frame->TopBarAt(1)->isHidden()) << "cells outside the layout hide their bars";
  frame->SetTopBarVisibled(false);
  EXPECT_TRUE(frame->TopBarAt(0)->isHidden());
}

TEST_F(Frame, AudioMarkFollowsTheCurrentCell) {
  Make(16, 800, 600, 4);
  std::vector<std::pair<bool, int>> audio;
  frame->OnAduio = [&](QObject* s, bool on, int ch) {
    EXPECT_EQ(s, frame);
    audio.emplace_back(on, ch);
  };
  frame->SetCurrSelected(2);
  At(2)->ToggleAudio();
  EXPECT_TRUE(At(2)->AudioMark());
  At(3)->ToggleAudio();  // not the current cell: its mark is cleared again
  EXPECT_FALSE(At(3)->AudioMark());
  EXPECT_TRUE(At(2)->AudioMark());
  // Both toggles are reported, even the one whose mark is cleared again, so a mark cannot be
  // deduced from the callback alone.
  EXPECT_EQ(audio, (std::vector<std::pair<bool, int>>{{true, 2}, {true, 3}}));
}

// A picture from a player thread reaches the cell's video panel through its window handle.
TEST_F(Frame, PicturePresentedFromAnotherThreadAppearsInTheCell) {
  Make(16, 800, 600, 4);
  TChannel* cell = At(1);
  // The handle is fetched on the GUI thread, before the player starts. The thread then works with
  // the handle alone and touches no widget.
  HWND hwnd = cell->GetVideoHandle();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(cell->GetVideoHandle(), hwnd);
  RECT client{};
  ASSERT_TRUE(compat::GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right, cell->VideoPanel()->width());
  EXPECT_EQ(client.bottom, cell->VideoPanel()->height());
  cell->SetPreviewing(true);

  std::thread player([hwnd] {
    auto surface = compat::GetSurface(hwnd);
    auto picture = compat::MakePicture(352, 288, 0x20c040);
    // The pixels are written before Present, while no other thread can see the picture yet.
    auto* px = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(picture->data[0]));
    for (int x = 0; x < 176; ++x)
      for (int y = 0; y < 288; ++y) px[y * 352 + x] = 0xffe02020;  // left half red
    surface->Present(picture);
  });
  // The GUI thread is blocked here, so Present has to finish without it. The panel takes the
  // picture later, when the wait below runs events.
  player.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return cell->VideoPanel()->CurrentPicture() != nullptr; }, 2000));
  const QImage shot = cell->grab().toImage();
  const QRect panel = cell->VideoPanel()->geometry();
  // The samples lie at a quarter and three quarters of the width, far from the colour change in
  // the middle, so scaling cannot blur them.
  EXPECT_EQ(QColor(shot.pixel(panel.left() + panel.width() / 4, panel.center().y())), QColor(0xe0, 0x20, 0x20));
  EXPECT_EQ(QColor(shot.pixel(panel.left() + 3 * panel.width() / 4, panel.center().y())), QColor(0x20, 0xc0, 0x40));
  // A neighbour's panel is untouched.
  EXPECT_EQ(At(0)->VideoPanel()->CurrentPicture(), nullptr);
}

// A notice still on its way when the surface is cleared (a player stopped right after a
// picture) paints the background and counts no picture.
TEST_F(Frame, ANoticeThatArrivesAfterAClearTakesNoPicture) {
  Make(4, 800, 600, 4);
  HWND first = At(0)->GetVideoHandle();
  HWND second = At(1)->GetVideoHandle();
  // The second surface serves as a marker: its picture is presented after the first one has been
  // shown and cleared.
  std::thread player([first, second] {
    auto surface = compat::GetSurface(first);
    surface->Present(compat::MakePicture(352, 288, 0x20c040));
    surface->Clear();
    compat::GetSurface(second)->Present(compat::MakePicture(352, 288, 0x2040c0));
  });
  // Joining before any event runs makes sure the clear is done before the first notice is handled,
  // so the outcome does not depend on timing.
  player.join();
  // The second panel's notice was posted after the first one's: once it is taken, so is the other.
  ASSERT_TRUE(QTest::qWaitFor([&] { return At(1)->VideoPanel()->CurrentPicture() != nullptr; }, 30000));
  EXPECT_EQ(At(1)->VideoPanel()->TakenPictures(), 1u);
  EXPECT_EQ(At(0)->VideoPanel()->CurrentPicture(), nullptr);
  EXPECT_EQ(At(0)->VideoPanel()->TakenPictures(), 0u);
}

// Test pattern: colour bars with the cell number's shade, as a player would present it.
compat::VideoPicturePtr TestPattern(int n) {
  auto picture = compat::MakePicture(352, 288);
  // The image wraps the picture's own buffer without copying it, so whatever the painter draws
  // ends up in the picture that is returned.
  QImage view(const_cast<uint8_t*>(picture->data[0]), 352, 288, picture->stride[0], QImage::Format_RGB32);
  QPainter p(&view);
  const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
  // 352 / 7 is 50 in whole numbers, but the starts are 0, 50, 100, 150, 201, 251 and 301. The
  // extra pixel of width closes the gap at 200, and the last bar ends exactly at 352.
  for (int i = 0; i < 7; ++i) p.fillRect(QRect(i * 352 / 7, 0, 352 / 7 + 1, 216), bars[i]);
  // The strip fills rows 216 to 287 under the bars. Its shade repeats every 16 cells, so 0 and 80
  // look alike and the number drawn on it tells them apart.
  p.fillRect(QRect(0, 216, 352, 72), QColor(16 * (n % 16), 32, 48));
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(40);
  p.setFont(f);
  p.drawText(QRect(0, 216, 352, 72), Qt::AlignCenter, QString::number(n + 1));
  return picture;
}

TEST_F(Frame, ScreenshotsOfTheLayouts) {
  // 81 cells let every layout in the list below be set, since one with more cells than the frame
  // would be ignored.
  Make(81, 1280, 720, 1);
  const auto folder = corvel::test::OutputDir("preview");
  for (int i = 0; i < 81; ++i) {
    At(i)->SetCameraColor(clWhite);
    At(i)->SetButtonVisibled(3);
    At(i)->SetBarVisible(true);
  }
  // Pictures in a few cells; the others stay idle.
  for (int i : {0, 2, 5, 9, 17, 40, 63, 80}) {
    At(i)->SetPreviewing(true);
    compat::GetSurface(At(i)->GetVideoHandle())->Present(TestPattern(i));
  }
  // Position 80 was presented last, so the pictures before it are expected to have arrived too.
  // Its cell has no area in layout 1, yet its panel must still take the picture.
  ASSERT_TRUE(QTest::qWaitFor([&] { return At(80)->VideoPanel()->CurrentPicture() != nullptr; }, 2000));
  At(2)->CB()->GetButton(0)->SetDown(true);
  At(5)->CB()->GetButton(1)->SetDown(true);
  for (int splitter : {1, 4, 9, 16, 64, 81, 13, 33}) {
    frame->SetSplitter(splitter);
    // Two rounds, so that events posted while the first is running are handled before the grab.
    QApplication::processEvents();
    QApplication::processEvents();
    const QImage shot = frame->grab().toImage();
    const auto file = folder / ("layout-" + std::to_string(splitter) + ".png");
    EXPECT_TRUE(shot.save(QString::fromStdString(file.string()))) << file;
    // Cell 0 shows its pattern: white on the left of the bars.
    const QRect panel = At(0)->VideoPanel()->geometry().translated(At(0)->pos());
    // Two pixels in from the corner is still on the white bar in layout 81, where a cell is about
    // 142 pixels wide and the bar about 20.
    EXPECT_EQ(QColor(shot.pixel(panel.left() + 2, panel.top() + 2)), QColor(Qt::white)) << splitter;
  }
}

}  // namespace
}  // namespace corvel
