/*
 * Builds the pop-up check list that picks the targets of a copy and wires its four links to the
 * handlers below. The select links and UncheckAll share OnSelectTask, and the choice is held in
 * the rows' check states, where the owner's OnOK finds it. Closing leaves rows and ticks as they
 * are, so the owner resets them before the next use.
 */
#include "client/admin/widgets/unCopyTask.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QTreeWidget>

#include "client/controls/KvStdCtrls.h"
#include "client/core/widgets/TranslationWidgets.h"

namespace {

corvel::TKvLabel* Link(QWidget* parent, const char* name, const char* caption, int x, int y, int w) {
  auto* l = new corvel::TKvLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->SetCaption(QString::fromUtf8(caption));
  l->setGeometry(x, y, w, 18);
  l->setCursor(Qt::PointingHandCursor);
  return l;
}

}  // namespace

TfrmCopyTask::TfrmCopyTask(QWidget* Owner) : TDropDownForm(Owner) {
  setObjectName(QStringLiteral("frmCopyTask"));
  resize(220, 260);
  lvTask = new QTreeWidget(this);
  lvTask->setObjectName(QStringLiteral("lvTask"));
  lvTask->setColumnCount(1);
  lvTask->setHeaderHidden(true);
  lvTask->setRootIsDecorated(false);
  lvTask->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvTask->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvTask->setGeometry(4, 4, 212, 226);
  lbSelectAll = Link(this, "lbSelectAll", "Select All", 6, 236, 60);
  lbSelectNone = Link(this, "lbSelectNone", "Select None", 70, 236, 66);
  jlCopyOK = Link(this, "jlCopyOK", "OK", 144, 236, 30);
  jlCopy1 = Link(this, "jlCopy1", "Cancel", 176, 236, 40);
  lbSelectAll->OnClick = [this](corvel::TKvLabel*) { OnSelectTask(0); };
  lbSelectNone->OnClick = [this](corvel::TKvLabel*) { OnSelectTask(1); };
  jlCopyOK->OnClick = [this](corvel::TKvLabel*) { jlCopyOKClick(); };
  jlCopy1->OnClick = [this](corvel::TKvLabel*) { jlCopy1Click(); };
  corvel::LocalizeControl(this);
}

void TfrmCopyTask::UncheckAll() {
  OnSelectTask(1);
}

// Setting a state also gives a check box to a row that had none, so rows added later need another
// call.
void TfrmCopyTask::OnSelectTask(int Tag) {
  const Qt::CheckState state = Tag == 0 ? Qt::Checked : Qt::Unchecked;
  for (int i = 0; i < lvTask->topLevelItemCount(); ++i) lvTask->topLevelItem(i)->setCheckState(0, state);
}

void TfrmCopyTask::jlCopyOKClick() {
  bool any = false;
  for (int i = 0; i < lvTask->topLevelItemCount() && !any; ++i)
    any = lvTask->topLevelItem(i)->checkState(0) == Qt::Checked;
  // With no tick, or no rows at all, the pop-up stays open for another choice.
  if (!any) return;
  // Runs before the close, so the owner's handler still meets an open pop-up with its ticks.
  if (OnOK) OnOK();
  close();
}

void TfrmCopyTask::jlCopy1Click() {
  close();
}

void TfrmCopyTask::shp1ContextPopup() {
  // clear deletes the row items, so pointers kept to them are stale afterwards.
  lvTask->clear();
}

void TfrmCopyTask::contextMenuEvent(QContextMenuEvent* Event) {
  // Only the frame itself (the list and the links take their own clicks).
  if (childAt(Event->pos()) == nullptr) shp1ContextPopup();
}
