/*
 * Edits a role's rights as tick boxes, one list per rights group. The constructor builds the lists
 * and FormCreate fills them with unticked items from the catalogue; showing the dialog makes
 * FormShow tick them from Role, so the opener must set Role first. Item positions double as bit
 * positions, both when FormShow reads a group's word and when btnOKClick writes it back through
 * ListBits. Cancel leaves the role as it was, apart from what the camera rights dialog may have
 * done to it.
 */
#include "client/admin/setup/unRoleRight.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <pugixml.hpp>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/setup/SetupParts.h"
#include "client/admin/setup/unUserCameraRight.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "compat/paths.h"

namespace {

constexpr int kListWidth = 560;
constexpr int kListHeight = 74;

}  // namespace

std::filesystem::path RightsCatalogueFile() {
  return compat::ProgramDir() / "RoleClient.dll";
}

TfrmRoleRight::TfrmRoleRight(QWidget* Owner, std::filesystem::path Catalogue)
    : TFramedDialog(Owner, 620, 560), catalogue_(std::move(Catalogue)) {
  setObjectName(QStringLiteral("frmRoleRight"));
  sbRights = new QScrollArea(this);
  sbRights->setObjectName(QStringLiteral("sbRights"));
  sbRights->setGeometry(10, TitleHeight + 8, 600, 440);
  auto* box = new QWidget;
  // The id is matched against the catalogue's ID attribute, while the group is the index given to
  // the role's GetRight and SetRight. The order of the rows matters as well: the chklst pointers
  // below are taken from lists_ by position.
  const struct {
    int id;
    int group;
    const char* name;
    const char* caption;
  } groups[] = {{1, 0, "chklstUser", "User Manager"},     {2, 1, "chklstDevice", "Device Manager"},
                {3, 2, "chklstMatrix", "Matrix Manager"}, {4, 3, "chklstRecordPlay", "Preview"},
                {6, 5, "chklstLog", "Log Manager"},       {7, 6, "chklstOther", "Other"}};
  int y = 4;
  for (const auto& g : groups) {
    DialogLabel(box, (std::string("lb") + g.name).c_str(), g.caption, 4, y);
    auto* list = new QListWidget(box);
    list->setObjectName(QString::fromLatin1(g.name));
    list->setGeometry(4, y + 20, kListWidth, kListHeight);
    // Four columns.
    list->setFlow(QListView::LeftToRight);
    list->setWrapping(true);
    // Each cell is 560 / 4 - 4 = 136 wide, so four take 544 and leave 16 for the list's frame; a
    // wider cell could push the fourth column onto the next line.
    list->setGridSize(QSize(kListWidth / 4 - 4, 20));
    list->setResizeMode(QListView::Adjust);
    lists_.push_back({g.id, g.group, list});
    y += 20 + kListHeight + 8;
  }
  // Six groups of 20 + 74 + 8 = 102 each, from a start of 4, make the box 616 high, more than the
  // 440 of the scroll area, so it scrolls.
  box->resize(kListWidth + 12, y);
  sbRights->setWidget(box);
  chklstUser = lists_[0].List;
  chklstDevice = lists_[1].List;
  chklstMatrix = lists_[2].List;
  chklstRecordPlay = lists_[3].List;
  chklstLog = lists_[4].List;
  chklstOther = lists_[5].List;
  // Its ticks still show the role's bits, and OK still writes them back.
  chklstMatrix->setEnabled(false);
  chkOnlySub = new QCheckBox(this);
  chkOnlySub->setObjectName(QStringLiteral("chkOnlySub"));
  chkOnlySub->hide();
  cmbWallTemplet = new QComboBox(this);
  cmbWallTemplet->setObjectName(QStringLiteral("cmbWallTemplet"));
  cmbWallTemplet->hide();
  const int bottom = height() - 40;
  lbSelectAll = SetupLink(this, "lbSelectAll", "Select All", 12, bottom - 26);
  lbSelectNone = SetupLink(this, "lbSelectNone", "Select None", 112, bottom - 26);
  lbSelectTheAll = SetupLink(this, "lbSelectTheAll", "Select the all", 212, bottom - 26);
  lbSelectNotAll = SetupLink(this, "lbSelectNotAll", "Select not all", 312, bottom - 26);
  lbSelectAll->OnClick = [this](corvel::TKvLabel*) { lbSelectAllClick(0); };
  lbSelectNone->OnClick = [this](corvel::TKvLabel*) { lbSelectAllClick(1); };
  lbSelectTheAll->OnClick = [this](corvel::TKvLabel*) { OnSelectALL(2); };
  lbSelectNotAll->OnClick = [this](corvel::TKvLabel*) { OnSelectALL(3); };
  // The labels must not take the focus from the list they act on.
  for (QWidget* w : {static_cast<QWidget*>(lbSelectAll), static_cast<QWidget*>(lbSelectNone)})
    w->setFocusPolicy(Qt::NoFocus);
  btnCameraRole = DialogButton(this, "btnCameraRole", "Rights", 380, bottom);
  btnOK = DialogButton(this, "btnOK", "OK", 460, bottom);
  btnCancel = DialogButton(this, "btnCancel", "Cancel", 540, bottom);
  btnCameraRole->OnClick = [this](corvel::TImgBtn*) { btnCameraRoleClick(); };
  btnOK->OnClick = [this](corvel::TImgBtn*) { btnOKClick(); };
  btnCancel->OnClick = [this](corvel::TImgBtn*) { reject(); };
  FormCreate();
}

// Rebuilds the lists from the catalogue. A file that fails to load leaves them empty and, on the
// first run, OK disabled.
void TfrmRoleRight::FormCreate() {
  sbRights->verticalScrollBar()->setValue(0);
  for (const TGroupList& g : lists_) g.List->clear();
  pugi::xml_document doc;
  if (doc.load_file(catalogue_.c_str())) {
    for (pugi::xml_node group : doc.child("Root").children()) {
      // A group element without an ID gets -1, which matches no list, so its items are skipped
      // like those of an unknown group.
      const int id = group.attribute("ID").as_int(-1);
      for (const TGroupList& g : lists_) {
        if (g.CatalogueID != id) continue;
        for (pugi::xml_node item : group.children()) {
          // An item without a Value gets no row and uses up no bit: the next one takes its
          // position, and with it the bit number.
          if (!item.attribute("Value")) continue;
          auto* row = new QListWidgetItem(QString::fromUtf8(item.attribute("Value").value()), g.List);
          row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
          row->setCheckState(Qt::Unchecked);
          has_catalogue_ = true;
        }
      }
    }
  }
  btnOK->SetEnabled(has_catalogue_);
  corvel::LocalizeControl(this);
  // The captions are catalogue data, so each is put through the translation here; only the text
  // changes, not the order that ties a row to its bit.
  for (const TGroupList& g : lists_)
    for (int i = 0; i < g.List->count(); ++i)
      g.List->item(i)->setText(QString::fromStdString(corvel::TranslateText(g.List->item(i)->text().toStdString())));
}

void TfrmRoleRight::showEvent(QShowEvent* Event) {
  // Runs on every show, so ticks left from an earlier showing that was not confirmed are replaced
  // by the role's stored rights.
  FormShow();
  ColorFrame(palette().color(QPalette::Window));
  TFramedDialog::showEvent(Event);
}

void TfrmRoleRight::FormShow() {
  if (Role == nullptr) return;
  for (const TGroupList& g : lists_) {
    const uint32_t word = Role->GetRight(g.Group);
    // A group's word has 32 bits, so rows from 32 on have no bit and keep their state; shifting by
    // 32 or more would be undefined.
    for (int k = 0; k < g.List->count() && k < 32; ++k)
      g.List->item(k)->setCheckState(((word >> k) & 1u) != 0 ? Qt::Checked : Qt::Unchecked);
  }
  chkOnlySub->setChecked(Role->SUBVIDEO);
  cmbWallTemplet->setCurrentIndex(Role->WallTemplet);
}

// Starts from Stored and overwrites one bit per row, which is what preserves the bits above the
// last row. With Stored 22 (binary 10110) and three rows ticked, unticked, ticked, bits 0 to 2
// become 101 and bit 4 stays, giving 21 (10101).
uint32_t TfrmRoleRight::ListBits(const QListWidget* List, uint32_t Stored) {
  uint32_t word = Stored;
  for (int k = 0; k < List->count() && k < 32; ++k) {
    const uint32_t bit = 1u << k;
    word = List->item(k)->checkState() == Qt::Checked ? (word | bit) : (word & ~bit);
  }
  return word;
}

// Acts on the list that has the keyboard focus, which is why the two links refuse focus: a click
// on them would otherwise take it from the list. With no list focused, or a disabled one, nothing
// changes but a notice is shown.
void TfrmRoleRight::lbSelectAllClick(int Tag) {
  auto* list = qobject_cast<QListWidget*>(QApplication::focusWidget());
  if (list == nullptr || !list->isEnabled()) {
    corvel::AdminNotice("You must first select a permission set!", this, corvel::TBalloonKind::AtMouse);
    return;
  }
  for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Tag == 0 ? Qt::Checked : Qt::Unchecked);
}

// Needs no focus and covers the disabled matrix list too. The ticks reach the role only with OK.
void TfrmRoleRight::OnSelectALL(int Tag) {
  for (const TGroupList& g : lists_)
    for (int i = 0; i < g.List->count(); ++i) g.List->item(i)->setCheckState(Tag == 2 ? Qt::Checked : Qt::Unchecked);
}

void TfrmRoleRight::btnOKClick() {
  // The method is public, so it can be called while the button is disabled; without a role or
  // catalogue it returns and the dialog stays open.
  if (Role == nullptr || !has_catalogue_) return;
  // The stored word is read again at this moment and merged with the ticks, so bits without a row
  // survive.
  for (const TGroupList& g : lists_) Role->SetRight(g.Group, ListBits(g.List, Role->GetRight(g.Group)));
  Role->SUBVIDEO = chkOnlySub->isChecked();
  // The template list holds no entries: its index is -1, as the role always received.
  Role->WallTemplet = cmbWallTemplet->currentIndex();
  accept();
}

void TfrmRoleRight::btnCameraRoleClick() {
  TfrmUserCameraRight dlg(this);
  // The camera dialog works on the same role object, not on this dialog's pending ticks, and its
  // result is not looked at here.
  dlg.Role = Role;
  dlg.setWindowTitle(QString::fromStdString(corvel::TranslateText("Camera Rights")));
  dlg.setFont(font());
  dlg.exec();
}
