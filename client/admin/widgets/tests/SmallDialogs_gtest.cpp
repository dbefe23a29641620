// The small dialogs of the administration: the drop-down pop-up closed by Esc and hidden by a
// click elsewhere, the copy list's OK with no or one ticked row, the camera-alias editor's in-place
// edit, the layer dialog's name check, the input box's confirmation, the password prompt's limits.
// Balloons and messages come from the real Notivel library. Pictures in build/test-output/admin.
#include <gtest/gtest.h>

#include "client/admin/widgets/tests/AdminGuiTest.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "client/admin/widgets/unCameraAlias.h"
#include "client/admin/widgets/unCopyTask.h"
#include "client/admin/widgets/unInputBox.h"
#include "client/admin/widgets/unInputPwd.h"
#include "client/admin/widgets/unWizardLayer.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/UIData.h"
#include "compat/qt/WidgetHandle.h"
#include "tests/support/GuiWait.h"

namespace {

using corvel::test::CountVisible;
using corvel::test::FindVisible;
using corvel::test::Until;

// Fixes the picture folder to admin, so a test passes just the widget and a file name.
void Shot(QWidget* w, const std::string& name) {
  corvel::test::SaveShot(w, "admin", name);
}

void Click(QWidget* w) {
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The in-place editor of the list's current row, if one is open.
QLineEdit* Editor(QTreeWidget* list) {
  // indexWidget also hands out an editor the delegate has opened on that index. Without one it
  // gives null, and the cast passes null on, so the result also tells whether an edit is open.
  return qobject_cast<QLineEdit*>(list->indexWidget(list->currentIndex()));
}

// The next widget after w that the Tab key reaches.
QWidget* NextTabStop(QWidget* w) {
  // The focus chain is a ring, so the walk ends at w itself when no other widget takes Tab. The
  // flag test also accepts the wider policies that include TabFocus.
  QWidget* next = w->nextInFocusChain();
  while (next != w && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  return next;
}

// Gives each test a fresh owner window on the screen. The dialogs take it as parent, so widgets
// made with plain new are freed with owner_ when the fixture goes.
class SmallDialogsTest : public admin_test::SkinnedTest {
 protected:
  void SetUp() override {
    owner_ = std::make_unique<QWidget>();
    owner_->setGeometry(100, 100, 640, 480);
    owner_->show();
    // The tests convert positions through the owner's place on the screen, so a test body does not
    // start until the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get()));
  }
  // Runs before the fixture's members are destroyed, so the library is unbound while the owner
  // window it was given still exists.
  void TearDown() override { corvel::BindNoticeLibrary(-1, nullptr); }

  void BindNotices() {
    corvel::BindNoticeLibrary(0, compat::WidgetHandle(owner_.get()));
    ASSERT_TRUE(corvel::NoticeLibraryBound());
  }
  // A copy list of n rows, shown below the owner's top left corner.
  TfrmCopyTask* CopyList(int n) {
    auto* copy = new TfrmCopyTask(owner_.get());
    for (int i = 0; i < n; ++i) new QTreeWidgetItem(copy->lvTask, {QStringLiteral("192.168.1.%1:8000").arg(10 + i)});
    copy->OnOK = [this] { ++calls_; };
    copy->move(owner_->mapToGlobal(QPoint(20, 20)));
    // Must follow the rows: it gives each one an explicit unticked state, and Qt draws a check box
    // just for items that have such a state.
    copy->UncheckAll();
    copy->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(copy));
    return copy;
  }
  int Ticked(TfrmCopyTask* copy) const {
    int n = 0;
    for (int i = 0; i < copy->lvTask->topLevelItemCount(); ++i)
      n += copy->lvTask->topLevelItem(i)->checkState(0) == Qt::Checked;
    return n;
  }

  std::unique_ptr<QWidget> owner_;
  int calls_ = 0;
};

TEST_F(SmallDialogsTest, EscClosesTheDropDownAndAClickElsewhereHidesItWithoutFreeingIt) {
  // A QPointer turns null when its object is deleted, which tells a hidden pop-up from a freed
  // one.
  QPointer<TfrmCopyTask> copy = CopyList(3);
  EXPECT_TRUE(copy->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(copy->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(copy->windowType(), Qt::Popup);
  Shot(copy, "copy-task.png");
  // The key goes to the list, not to the form, so the test covers Esc pressed while a child holds
  // the focus.
  copy->lvTask->setFocus();
  QTest::keyClick(copy->lvTask, Qt::Key_Escape);
  EXPECT_TRUE(Until([&] { return !copy->isVisible(); }));
  ASSERT_FALSE(copy.isNull());  // hidden, owned by its owner

  // The hidden pop-up can be shown again. It covers 220 by 260 pixels from the point 20, 20 of the
  // owner, so the press at 600, 440 lies well outside.
  copy->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(copy));
  // A press outside the pop-up (on the owner).
  QTest::mouseClick(owner_->windowHandle(), Qt::LeftButton, {}, QPoint(600, 440));
  EXPECT_TRUE(Until([&] { return !copy->isVisible(); }));
  EXPECT_FALSE(copy.isNull());
  // Another key leaves it open.
  copy->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(copy));
  QTest::keyClick(copy, Qt::Key_A);
  EXPECT_TRUE(copy->isVisible());
  owner_.reset();
  EXPECT_TRUE(copy.isNull());  // freed with its owner
}

TEST_F(SmallDialogsTest, CopyOkWithNoneTickedStaysAndWithOneCallsBackOnceAndCloses) {
  TfrmCopyTask* copy = CopyList(3);
  EXPECT_EQ(Ticked(copy), 0);
  Click(copy->jlCopyOK);
  EXPECT_EQ(calls_, 0);
  EXPECT_TRUE(copy->isVisible());

  // Row 1 alone is ticked, neither the first nor the last, so OK has to look past an unticked row
  // to find it.
  copy->lvTask->topLevelItem(1)->setCheckState(0, Qt::Checked);
  Click(copy->jlCopyOK);
  EXPECT_EQ(calls_, 1);
  // No wait is needed here, as OK's handler closes the pop-up within the click.
  EXPECT_FALSE(copy->isVisible());
  EXPECT_EQ(copy->lvTask->topLevelItemCount(), 3);  // the owner reads the ticked rows

  // Select All, Select None, UncheckAll; an empty list's OK does nothing either.
  copy->show();
  Click(copy->lbSelectAll);
  EXPECT_EQ(Ticked(copy), 3);
  Click(copy->lbSelectNone);
  EXPECT_EQ(Ticked(copy), 0);
  copy->OnSelectTask(0);
  copy->UncheckAll();
  EXPECT_EQ(Ticked(copy), 0);
  // Cancel is pressed with all rows ticked; calls_ staying at 1 shows that ticks alone do not run
  // OnOK.
  copy->OnSelectTask(0);
  Click(copy->jlCopy1);  // Cancel
  EXPECT_FALSE(copy->isVisible());
  EXPECT_EQ(calls_, 1);

  copy->show();
  // Stands for a right click on the frame. With no rows left OK finds no tick, so the pop-up stays
  // open and calls_ keeps its value.
  copy->shp1ContextPopup();
  EXPECT_EQ(copy->lvTask->topLevelItemCount(), 0);
  Click(copy->jlCopyOK);
  EXPECT_EQ(calls_, 1);
  EXPECT_TRUE(copy->isVisible());
}

TEST_F(SmallDialogsTest, CameraAliasEditsInPlaceAndOkReadsTheNewName) {
  auto* alias = new TfrmCameraAlias(owner_.get());
  alias->btnModifyClick();  // an empty list: nothing
  EXPECT_EQ(alias->lvCamera->currentItem(), nullptr);
  alias->lbDVS->setText(QStringLiteral("DVR 192.168.1.64"));
  // The number is padded to two digits, giving Camera 01 to Camera 04.
  for (int i = 1; i <= 4; ++i)
    new QTreeWidgetItem(alias->lvCamera,
                        {QStringLiteral("Camera %1").arg(i, 2, 10, QLatin1Char('0')), QString::number(i)});
  QStringList read;
  int syncs = 0;
  alias->OnOK = [&] {
    for (int i = 0; i < alias->lvCamera->topLevelItemCount(); ++i) read << alias->lvCamera->topLevelItem(i)->text(0);
  };
  alias->OnSync = [&] { ++syncs; };
  alias->move(owner_->mapToGlobal(QPoint(10, 10)));
  alias->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(alias));
  EXPECT_EQ(alias->btnAsync->toolTip(), QStringLiteral("The name is synchronized to the alias"));

  // Modify with nothing selected edits the first row.
  Click(alias->btnModify);
  EXPECT_EQ(alias->lvCamera->currentItem(), alias->lvCamera->topLevelItem(0));
  auto* editor = Editor(alias->lvCamera);
  ASSERT_NE(editor, nullptr);
  // Selecting the old text lets the typed name replace Camera 01 instead of being added to it.
  editor->selectAll();
  QTest::keyClicks(editor, QStringLiteral("Gate"));
  QTest::keyClick(editor, Qt::Key_Return);  // the delegate commits it from the event loop
  EXPECT_TRUE(Until([&] { return alias->lvCamera->topLevelItem(0)->text(0) == QStringLiteral("Gate"); }));
  // The text is written and the editor closed in separate steps, so both are waited for before the
  // next edit starts.
  EXPECT_TRUE(Until([&] { return Editor(alias->lvCamera) == nullptr; }));

  // A double click on the third row edits that one.
  QTreeWidgetItem* third = alias->lvCamera->topLevelItem(2);
  // visualItemRect answers in viewport coordinates, which is why the clicks go to the viewport and
  // not to the list.
  const QRect r = alias->lvCamera->visualItemRect(third);
  // The single click makes the third row current, as the first half of a real double click does;
  // the form edits the current row.
  QTest::mouseClick(alias->lvCamera->viewport(), Qt::LeftButton, {}, r.center());
  QTest::mouseDClick(alias->lvCamera->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(alias->lvCamera->currentItem(), third);
  editor = Editor(alias->lvCamera);
  ASSERT_NE(editor, nullptr);
  // No Return follows, so the editor is still open when OK is clicked and OK has to commit Yard
  // itself.
  editor->setText(QStringLiteral("Yard"));
  Shot(alias, "camera-alias.png");

  Click(alias->btnAsync);
  EXPECT_EQ(syncs, 1);
  EXPECT_TRUE(alias->isVisible());
  Click(alias->btnOK);  // the open edit is committed before OnOK reads
  EXPECT_EQ(read, (QStringList{"Gate", "Camera 02", "Yard", "Camera 04"}));
  EXPECT_FALSE(alias->isVisible());

  // Emptied first, so that names found in it after Cancel could come just from an OnOK that should
  // not have run.
  read.clear();
  alias->show();
  Click(alias->btnCancel);
  EXPECT_TRUE(read.isEmpty());
  EXPECT_FALSE(alias->isVisible());
}

TEST_F(SmallDialogsTest, LayerNameOfBlanksIsTakenAndAnEmptyOneRefusedWithABalloon) {
  BindNotices();
  struct Case {
    QString name;
    bool accepted;
  };
  // Three blanks pass, so the name is tested as typed and not trimmed first.
  for (const Case& c : {Case{"", false}, Case{"   ", true}, Case{"Floor 2", true}}) {
    SCOPED_TRACE(c.name.toStdString());
    TfrmLayerDevice dlg(owner_.get());
    EXPECT_FALSE(dlg.pn1->isVisibleTo(&dlg));  // hidden until the opener asks
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(dlg.edNo->text()).hasMatch());
    EXPECT_FALSE(dlg.edNo->isEnabled());
    EXPECT_FALSE(dlg.edParent->isEnabled());
    EXPECT_TRUE(dlg.edParent->text().isEmpty());
    dlg.setWindowTitle(QStringLiteral("Add Layer"));
    dlg.edParent->setText(QStringLiteral("Master"));
    dlg.ShowButtons(true);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.Frame.lbTitle->text(), QStringLiteral("Add Layer"));
    dlg.edName->setText(c.name);
    Click(dlg.btnOK);
    if (c.accepted) {
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      EXPECT_FALSE(dlg.isVisible());
    } else {
      EXPECT_TRUE(dlg.isVisible());
      EXPECT_TRUE(Until([] { return FindVisible(nullptr, "CBalloonWnd", true) != nullptr; }));
      Shot(&dlg, "layer-empty-name.png");
      Click(dlg.btnCancel);
      EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
  }
  // Two dialogs, two numbers.
  EXPECT_NE(TfrmLayerDevice().edNo->text(), TfrmLayerDevice().edNo->text());
}

TEST_F(SmallDialogsTest, InputBoxConfirmationTakesEqualTextsAndKeepsAMismatchOpen) {
  BindNotices();
  struct Case {
    bool confirm;
    QString text, again;
    bool accepted;
  };
  // The texts must match letter for letter: secret and secreT differ in case alone. Two empty
  // texts are equal and pass, and with Confirm off Map 1 passes though the second field is empty.
  for (const Case& c :
       {Case{true, "", "", true}, Case{true, "secret", "secret", true}, Case{true, "secret", "secreT", false},
        Case{true, "", "x", false}, Case{false, "Map 1", "", true}}) {
    SCOPED_TRACE(c.text.toStdString() + "/" + c.again.toStdString());
    TfrmInputBox box(owner_.get());
    box.setWindowTitle(QStringLiteral("Password"));
    box.lbTip->setText(QStringLiteral("Password:"));
    box.Confirm = c.confirm;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.edPassword->isVisible(), c.confirm);
    if (c.confirm) {
      EXPECT_EQ(box.lbTip1->text(), QStringLiteral("Confirm Pass:"));
      // QRect's bottom is the last row inside the rectangle, so 1 is added to get past it and 6 is
      // the gap. A field at y 40 with height 22 has its bottom at 61 and the label at 68.
      EXPECT_EQ(box.lbTip1->y(), box.edText->geometry().bottom() + 1 + 6);
      EXPECT_EQ(box.edPassword->x(), box.edText->x());
      EXPECT_EQ(box.btnCancel->y(), box.edPassword->geometry().bottom() + 1 + 6);
      EXPECT_EQ(box.height(), box.btnCancel->geometry().bottom() + 1 + 12);
      EXPECT_EQ(box.edText->echoMode(), QLineEdit::Password);
      EXPECT_EQ(box.edPassword->echoMode(), QLineEdit::Password);
      EXPECT_EQ(NextTabStop(box.edText), box.edPassword);
    } else {
      EXPECT_EQ(box.edText->echoMode(), QLineEdit::Normal);
    }
    box.edText->setText(c.text);
    box.edPassword->setText(c.again);
    Click(box.btnOK);
    if (c.accepted) {
      EXPECT_EQ(box.result(), QDialog::Accepted);
      EXPECT_EQ(box.edText->text(), c.text);
    } else {
      EXPECT_TRUE(box.isVisible());
      EXPECT_TRUE(Until([&] { return CountVisible(&box, "CToastWnd") == 1; }));
      Shot(&box, "input-box-mismatch.png");
      Click(box.Frame.imgBtnClose);
      EXPECT_EQ(box.result(), QDialog::Rejected);
      EXPECT_FALSE(box.isVisible());
    }
  }
}

TEST_F(SmallDialogsTest, PasswordPromptTakesTwelveAndTwentyCharactersMaskedAndCentres) {
  TfrmInputPassword prompt(owner_.get());
  prompt.setWindowTitle(QStringLiteral("Login"));
  prompt.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
  EXPECT_FALSE(prompt.Frame.imgBtnClose->isVisible());
  EXPECT_EQ(prompt.Frame.lbTitle->text(), QStringLiteral("Login"));
  // Two pixels are allowed, as halving odd sizes can shift the centre by one on each axis.
  EXPECT_LE((prompt.geometry().center() - owner_->geometry().center()).manhattanLength(), 2);
  // The 15 typed characters are cut to 12 and the 24 of the password to 20; typing them runs into
  // the fields' limits key by key.
  QTest::keyClicks(prompt.edLogoUser, QStringLiteral("administrator-x"));
  QTest::keyClicks(prompt.edLogoPSW, QStringLiteral("0123456789abcdefghijKLMN"));
  EXPECT_EQ(prompt.edLogoUser->text(), QStringLiteral("administrato"));
  EXPECT_EQ(prompt.edLogoPSW->text(), QStringLiteral("0123456789abcdefghij"));
  EXPECT_EQ(prompt.edLogoPSW->echoMode(), QLineEdit::Password);
  Shot(&prompt, "input-password.png");
  Click(prompt.btnOK);
  EXPECT_EQ(prompt.result(), QDialog::Accepted);

  TfrmInputPassword cancelled(owner_.get());
  cancelled.show();
  Click(cancelled.btnCancel);
  EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

}  // namespace
