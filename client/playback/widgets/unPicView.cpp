/*
 * Builds a page that queries a picture index, lists the matching rows and previews the selected
 * picture. The constructor builds the widgets, places the window, opens the index and runs a first
 * search; later searches refill the same list. Selecting a row leads through ShowSelected to
 * ShowPicture or ShowNoPicture, while deleting and saving work on the ticked rows, which are
 * separate from the selection. The held picture and the enlarged and stretched flags are shared by
 * layout, toolbar and mouse handling, so a change of view has to keep them in step with the
 * widgets.
 */
#include "client/playback/widgets/unPicView.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "client/base/PureAPI.h"
#include "client/core/SnapshotName.h"
#include "client/core/widgets/ExecThread.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/PureAPIWidgets.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "client/core/widgets/UIData.h"
#include "client/core/widgets/WaitForm.h"
#include "client/playback/widgets/PlaybackUi.h"
#include "compat/power.h"
#include "compat/qt/WidgetHandle.h"
#include "support/common/ComObjectAPI.h"

namespace corvel {

namespace {

namespace fs = std::filesystem;
using namespace playbackui;

// COLORREF keeps red in its low byte, so 16644080 (0xFDF7F0) is red 240, green 247, blue 253.
constexpr COLORREF kEvenRowColor = 16644080;
constexpr int kOverlayDeleteRows = 11;  // deleting this many shows the progress overlay
constexpr int kOverlayLoadRows = 20;    // listing more than this many shows the loading overlay

// The file of a row on this system: a path with the index's drive letter is looked for under
// that drive's record folder.
fs::path LocalPicture(const std::string& file) {
  return LocalFilePath(file);
}

// Replaces a file already at the target. File errors, such as a missing source, come back as false
// through the error code rather than as an exception, so a caller copying several files can go on
// with the next.
bool CopyOver(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

}  // namespace

// Without a parent the page is a frameless window, which is why it draws its own title bar and
// handles its own dragging; with a parent it is a plain child widget. The order of the body
// matters: Place centres by the size BuildForm sets, and Search reads the fields BuildForm makes
// and uses index_.
TfrmPicView::TfrmPicView(QWidget* parent, const std::string& IndexFile, const QStringList& Arguments)
    : QWidget(parent, parent ? Qt::Widget : Qt::Window | Qt::FramelessWindowHint) {
  // Any answer but kConfirmYes counts as a refusal.
  Confirm = [](const std::string& text) { return AskConfirmation(text, 0, 2) == kConfirmYes; };
  ChooseSaveFile = [this](const std::string& proposed) {
    QFileDialog dialog(this, QString(), QString(), QStringLiteral("picture file (*.jpg)"));
    return AskExportFile(dialog, proposed, kExportPictures);
  };
  ChooseFolder = [this](const std::string& title) { return AskExportFolder(this, title, kExportPictures); };
  BuildForm();
  setWindowTitle(Q(T("Picture Manager")));
  Place(Arguments);
  index_ = std::make_unique<TImageIndex>(IndexFile.empty() ? SnapshotIndexFile() : IndexFile);
  Search(false);
  LocalizeControl(this);
}

TfrmPicView::~TfrmPicView() {
  // The base class deletes the child widgets after this class's own members are gone. A selection
  // signal sent while the list is torn down would otherwise run lvImageChange on a picture_ that
  // no longer exists.
  if (lvImage) lvImage->disconnect(this);
}

// The handle is made on the first call and kept. The callback passed here is what leads messages
// for it to WindowProc.
HWND TfrmPicView::Handle() {
  if (!hwnd_) {
    hwnd_ =
        compat::WidgetHandle(this, [this](HWND, UINT msg, WPARAM wp, LPARAM lp) { return WindowProc(msg, wp, lp); });
  }
  return hwnd_;
}

LRESULT TfrmPicView::WindowProc(UINT msg, WPARAM, LPARAM) {
  if (msg == WM_BRING_TO_FRONT) {
    show();
    if (isMinimized()) showNormal();
    // Topmost and back, so it comes above every window once without staying there.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Changing a window flag hides a Qt window, so each change of the topmost flag needs its own
    // show() after it.
    show();
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    show();
    raise();
    activateWindow();
  }
  return 0;
}

// The positions given here are starting values that LayoutPage works out again on a resize.
// lbPicInfo must stay the last widget made: LayoutPage takes a null lbPicInfo to mean that the
// form is unfinished, so a widget it uses but made later would still be null there.
void TfrmPicView::BuildForm() {
  resize(1000, 640);
  TUIData* ui = UIData();
  // The fixed colour stands in when there is no UI data.
  const QColor frame = ToQColor(ui ? ui->FrameColor : 0xF0CAA6);

  pnTitle = new QFrame(this);
  pnTitle->setGeometry(0, 0, width(), 28);
  imgBack = new QLabel(pnTitle);
  imgBack->setGeometry(pnTitle->rect());
  imgBack->setScaledContents(true);
  const QImage bar = SkinImage("MsgBar.png");
  if (!bar.isNull()) imgBack->setPixmap(QPixmap::fromImage(bar));
  lbTitle = new QLabel(pnTitle);
  lbTitle->setGeometry(8, 0, 400, 28);
  imgBtnClose = new TImgBtn(pnTitle);
  imgBtnClose->setGeometry(width() - 30, 2, 24, 24);
  SkinCloseButton(imgBtnClose);
  imgBtnClose->OnClick = [this](TImgBtn*) { close(); };
  // The picture and the caption cover the panel and receive the mouse themselves, so dragging the
  // title needs the filter on all three.
  pnTitle->installEventFilter(this);
  imgBack->installEventFilter(this);
  lbTitle->installEventFilter(this);

  tlbMain = new QToolBar(this);
  tlbMain->setGeometry(0, 28, width(), 30);
  // Using the page as the connection's context object ends the connection when the page is
  // destroyed, so the captured pointer is not used after that.
  auto add = [this](const char* text, auto handler) {
    QAction* a = tlbMain->addAction(Q(T(text)));
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  actSelectNone = add("Select None", [this] { SelectAll(false); });
  actSelectAll = add("Select All", [this] { SelectAll(true); });
  actPrior = add("<", [this] { MovePrior(); });
  actNext = add(">", [this] { MoveNext(); });
  actDelete = add("Delete", [this] { DeleteTicked(); });
  actOriginal = add("Original Size", [this] { ShowOriginalSize(); });
  actAbout = add("About", [this] { About(); });
  actSaveAs = add("Save As", [this] { SaveTicked(); });
  actExit = add("Exit", [this] { close(); });

  pnSearch = new QFrame(this);
  pnSearch->setGeometry(0, 58, width(), 64);
  pnSearch->setAutoFillBackground(true);
  QPalette pal = pnSearch->palette();
  pal.setColor(QPalette::Window, frame);
  pnSearch->setPalette(pal);
  auto label = [this](const char* text, int x, int y, int w) {
    auto* l = new QLabel(Q(T(text)), pnSearch);
    l->setGeometry(x, y, w, 24);
    return l;
  };
  label("Video Source IP:", 8, 4, 110);
  cmbDVRIPAddr = new QComboBox(pnSearch);
  cmbDVRIPAddr->setEditable(true);
  cmbDVRIPAddr->setGeometry(120, 4, 180, 24);
  label("Time Range : ", 310, 4, 90);
  // A date and a time edit side by side at row y.
  auto moment = [this](QDateEdit** date, QTimeEdit** time, int y) {
    *date = new QDateEdit(pnSearch);
    (*date)->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    (*date)->setGeometry(440, y, 110, 24);
    *time = new QTimeEdit(pnSearch);
    (*time)->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    (*time)->setGeometry(552, y, 90, 24);
  };
  label("From:", 400, 4, 40);
  moment(&dpSelDate, &dpSelTime, 4);
  label("To:", 400, 34, 40);
  moment(&dpSelDate1, &dpSelTime1, 34);
  label("Picture Type:", 8, 34, 110);
  cmbRecType = new QComboBox(pnSearch);
  cmbRecType->setGeometry(120, 34, 180, 24);
  // The order of the entries is part of the query: Search sends the chosen index as TYPE, so
  // "Motion" goes out as 3 and "All" as 0.
  for (const char* type : {"All", "Player", "Handle", "Motion", "Alarm"}) cmbRecType->addItem(Q(T(type)));
  cmbRecType->setCurrentIndex(0);
  btnSearchFile = new TImgBtn(pnSearch);
  btnSearchFile->setGeometry(660, 4, 100, 54);
  btnSearchFile->SetCaption(Q(T("Search files")));
  btnSearchFile->SetPic(SkinPicture("searchfile.png"));
  btnSearchFile->OnClick = [this](TImgBtn*) { Search(true); };
  connect(cmbDVRIPAddr->lineEdit(), &QLineEdit::returnPressed, this, [this] { Search(true); });
  lbFileCount = new QLabel(pnSearch);
  lbFileCount->setGeometry(770, 4, 220, 54);

  // Time range: from yesterday 00:00:00 to today 23:59:59.
  const QDate today = QDate::currentDate();
  // The range is worked out once, when the form is built; Search then takes whatever the fields
  // hold.
  dpSelDate->setDate(today.addDays(-1));
  dpSelTime->setTime(QTime(0, 0, 0));
  dpSelDate1->setDate(today);
  dpSelTime1->setTime(QTime(23, 59, 59));

  lvImage = new QTreeWidget(this);
  lvImage->setGeometry(0, 122, 640, height() - 122);
  lvImage->setColumnCount(kPicColumns);
  lvImage->setHeaderLabels({QStringLiteral("#"), Q(T("Global number")), Q(T("Video device")), Q(T("Channel")),
                            Q(T("Time")), Q(T("Type")), Q(T("FileName")), QStringLiteral("GUID")});
  lvImage->setRootIsDecorated(false);
  lvImage->setSelectionMode(QAbstractItemView::SingleSelection);
  lvImage->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The widths follow the order of TPicColumn, as do the header labels above, so a new column
  // needs an entry in both.
  const int widths[kPicColumns] = {40, 0, 180, 60, 150, 50, 380, 0};
  for (int c = 0; c < kPicColumns; ++c) lvImage->setColumnWidth(c, widths[c]);
  lvImage->setColumnHidden(kPicGno, true);
  // Hidden but still needed: DeleteTicked reads the GUID back from this column to find the index
  // row.
  lvImage->setColumnHidden(kPicGuid, true);
  lvImage->setContextMenuPolicy(Qt::CustomContextMenu);
  pmImage = new QMenu(this);
  pmImage->addAction(Q(T("Select All")), this, [this] { SelectAll(true); });
  pmImage->addAction(Q(T("Select None")), this, [this] { SelectAll(false); });
  pmImage->addAction(Q(T("Delete")), this, [this] { DeleteTicked(); });
  pmImage->addAction(Q(T("Save As")), this, [this] { SaveTicked(); });
  // The point arrives in the coordinates of the viewport, not of the whole list with its header,
  // so it is mapped from there.
  connect(lvImage, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { pmImage->popup(lvImage->viewport()->mapToGlobal(p)); });
  connect(lvImage, &QTreeWidget::itemSelectionChanged, this, &TfrmPicView::lvImageChange);
  connect(lvImage, &QTreeWidget::itemDoubleClicked, this, [this] { ToggleEnlarged(); });
  // A scroll area's mouse events go to its viewport, so a filter on the list itself would miss
  // them.
  lvImage->viewport()->installEventFilter(this);

  // Stays hidden and serves as a placeholder: its geometry is the preview's normal place, to which
  // the preview returns after being enlarged.
  bvlImage = new QFrame(this);
  bvlImage->setGeometry(650, 122, 340, 300);
  bvlImage->hide();
  pnImgPreview = new QFrame(this);
  pnImgPreview->setAutoFillBackground(true);
  QPalette black = pnImgPreview->palette();
  black.setColor(QPalette::Window, Qt::black);
  pnImgPreview->setPalette(black);
  ScrollBox1 = new QScrollArea(pnImgPreview);
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  ScrollBox1->setPalette(black);
  ScrollBox1->setAlignment(Qt::AlignCenter);
  imgPreview = new QLabel;
  imgPreview->setAlignment(Qt::AlignCenter);
  QPalette red = black;
  red.setColor(QPalette::WindowText, Qt::red);
  imgPreview->setPalette(red);
  imgPreview->setAutoFillBackground(true);
  // The label was made without a parent; the scroll area takes ownership of it here.
  ScrollBox1->setWidget(imgPreview);
  ScrollBox1->setWidgetResizable(true);
  imgPreview->installEventFilter(this);
  pnImgPreview->installEventFilter(this);
  pnImgPreview->setGeometry(bvlImage->geometry());
  ScrollBox1->setGeometry(pnImgPreview->rect());
  pnPicProp = new QFrame(this);
  pnPicProp->setGeometry(650, 430, 340, 30);
  lbPicInfo = new QLabel(pnPicProp);
  lbPicInfo->setGeometry(pnPicProp->rect());
  ShowNoPicture();
}

// Argument "1" picks the second monitor. No argument, text that is not a number or a number out of
// range leaves the primary one. On a free area of 1920x1040 at 0,0 the 1000x640 window lands at
// 459,199. A page with a parent is not moved.
void TfrmPicView::Place(const QStringList& arguments) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!arguments.isEmpty()) {
    bool ok = false;
    const int n = arguments.first().toInt(&ok);
    const auto screens = QGuiApplication::screens();
    if (ok && n >= 0 && n < screens.size()) screen = screens[n];
  }
  if (screen && !parentWidget()) {
    const QRect r = screen->availableGeometry();
    move(r.center() - QPoint(width() / 2, height() / 2));
  }
}

void TfrmPicView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!is_enlarged_) pnImgPreview->setGeometry(bvlImage->geometry());
  ScrollBox1->setGeometry(pnImgPreview->rect());
  // The caption is copied at each show, so a window title changed while the page is hidden appears
  // the next time it is shown.
  lbTitle->setText(windowTitle());
}

void TfrmPicView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutPage();
}

void TfrmPicView::LayoutPage() {
  if (lbPicInfo == nullptr) return;  // still being built (made last)
  pnTitle->setGeometry(0, 0, width(), 28);
  imgBack->setGeometry(pnTitle->rect());
  imgBtnClose->move(width() - 30, 2);
  tlbMain->setGeometry(0, 28, width(), 30);
  LayoutSearch();
  // QRect::bottom() is the last row inside the rectangle, hence the + 1: a panel at 58 that is 64
  // high ends at 121 and the list starts at 122. LayoutSearch must run first, as it decides that
  // height.
  const int top = pnSearch->geometry().bottom() + 1;
  // At a width of 1000 the right part starts at 650, the list is 640 wide and the preview 340.
  // Below 650 the start stays at 300 and the preview gives up the width.
  const int right = std::max(width() - 350, 300);
  lvImage->setGeometry(0, top, right - 10, height() - top);
  bvlImage->setGeometry(right, top, width() - right - 10, std::max(height() - top - 60, 100));
  pnPicProp->setGeometry(right, bvlImage->geometry().bottom() + 8, bvlImage->width(), 30);
  lbPicInfo->setGeometry(pnPicProp->rect());
  // An enlarged preview follows the window's size but leaves the 28 pixels of the title bar free.
  pnImgPreview->setGeometry(is_enlarged_ ? rect().adjusted(0, 28, 0, 0) : bvlImage->geometry());
  ScrollBox1->setGeometry(pnImgPreview->rect());
  // While stretched, the scroll area sizes the label itself; at original size the label has to be
  // placed by hand.
  if (!is_stretched_) CentrePicture();
}

void TfrmPicView::LayoutSearch() {
  // The counts beside the search button when their lines fit there whole, else on a row of their
  // own under the fields: never cut ("Total / Curre").
  const QFontMetrics fm(lbFileCount->font());
  int need = 0;
  // Search joins the two counts with "\r\n", so the text is split into lines to measure the wider
  // one.
  for (const QString& line : lbFileCount->text().split(QRegularExpression(QStringLiteral("\r?\n"))))
    need = std::max(need, fm.horizontalAdvance(line));
  need += 8;
  const int beside = btnSearchFile->geometry().right() + 10;
  int height = 64;
  // With the button's right edge at 759 the counts would start at 769. In a page 1000 wide they
  // fit up to a need of 223, that is a line of 215 pixels plus the 8 of margin.
  if (beside + need <= width() - 8) {
    lbFileCount->setGeometry(beside, 4, width() - 8 - beside, 54);
  } else {
    // Room for the two count lines. With a line spacing of 16 this is 38, the panel becomes 102
    // high and the list moves down to 160.
    const int lines = 2 * fm.lineSpacing() + 6;
    lbFileCount->setGeometry(8, 62, std::max(width() - 16, need), lines);
    height = 62 + lines + 2;
  }
  pnSearch->setGeometry(0, 58, width(), height);
}

// The button is off while the search runs, and each early return has to turn it on again itself.
void TfrmPicView::Search(bool Balloon) {
  btnSearchFile->SetEnabled(false);
  const std::string host = cmbDVRIPAddr->currentText().trimmed().toStdString();
  if (isVisible()) cmbDVRIPAddr->setFocus();
  TFileQuery query;
  query.from = FromQt(dpSelDate->date(), dpSelTime->time());
  query.to = FromQt(dpSelDate1->date(), dpSelTime1->time());
  query.LOGHOST = host;  // the whole host text: rows keep it whole
  // A combo box without a choice reports -1, which is sent as 0, the same as "All".
  query.TYPE = static_cast<uint8_t>(std::max(cmbRecType->currentIndex(), 0));
  const int n = index_->QueryFiles(query, 0, 255);
  lvImage->clear();
  ShowNoPicture();
  lbFileCount->setText(Q(Format(T("Total pictures: %d").c_str(), index_->GetCount()) + "\r\n" +
                         Format(T("Current number: %d").c_str(), std::max(n, 0))));
  // The new counts may be wider or narrower than the old ones, so the search row may have to
  // change its shape, and the list with it.
  LayoutPage();
  if (n <= 0) {
    if (Balloon) ShowBalloonAtControl(T("Not find qualified pictures !"), btnSearchFile, 5000);
    btnSearchFile->SetEnabled(true);
    return;
  }
  std::vector<TFileInfo> rows(static_cast<size_t>(n));
  // Fetches the rows of the query just made, so no other query may come between. The buffer is
  // sized from that query's count, and its size is passed in bytes, not in rows.
  if (!index_->FetchResults(rows.data(), rows.size() * sizeof(TFileInfo))) {
    ShowNotice(T("Failed to get file information!"));
    btnSearchFile->SetEnabled(true);
    return;
  }
  const bool overlay = n > kOverlayLoadRows;
  if (overlay) {
    ShowWaitForm(true, lvImage, 1, 0);
    SetWaitFormText("", T("Loading image data ..."));
    WaitWithMessages(1000);
  }
  // Holds back repainting while the rows are added; it must be turned on again or the list stays
  // frozen.
  lvImage->setUpdatesEnabled(false);
  int i = 0;
  for (const TFileInfo& row : rows) {
    auto* item = new QTreeWidgetItem;
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // The tick lives in this column, and TickedRows reads it from the same one.
    item->setCheckState(kPicNo, Qt::Unchecked);
    item->setText(kPicGno, QString::number(row.GNO));
    item->setText(kPicHost, Q(row.LOGHOST));
    // Channels are counted from 0 in the index and from 1 on screen: SNO 0 shows as 1.
    item->setText(kPicChannel, QString::number(row.SNO + 1));
    item->setText(kPicTime, ToQDateTime(row.DT).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    item->setText(kPicType, QString::number(row.TYPE));
    item->setText(kPicFile, Q(row.FILE));
    item->setText(kPicGuid, Q(row.GUID));
    // Odd rows white, even rows a light blue, counted from 1.
    const QColor back = (i % 2 == 0) ? QColor(Qt::white) : ToQColor(kEvenRowColor);
    for (int c = 0; c < kPicColumns; ++c) item->setBackground(c, back);
    // The list owns the item from here on, and the clear() of the next search frees it.
    lvImage->addTopLevelItem(item);
    ++i;
  }
  lvImage->setUpdatesEnabled(true);
  if (overlay) ShowWaitForm(false, nullptr, 0, 0);
  btnSearchFile->SetEnabled(true);
}

void TfrmPicView::lvImageChange() {
  ShowSelected();
}

// Loads the file anew from disk. A file that is missing or cannot be read as a picture gives a
// null image and ends in "No Picture", just like an empty selection.
void TfrmPicView::ShowSelected() {
  const auto selected = lvImage->selectedItems();
  if (selected.isEmpty()) {
    ShowNoPicture();
    return;
  }
  QImage image(QString::fromStdString(LocalPicture(selected.first()->text(kPicFile).toStdString()).string()));
  if (image.isNull()) {
    ShowNoPicture();
    return;
  }
  ShowPicture(image);
}

void TfrmPicView::ShowNoPicture() {
  // A null picture_ is what turns off enlarging, original size and centring until a picture is
  // shown again.
  picture_ = QImage();
  imgPreview->setPixmap(QPixmap());
  imgPreview->setText(Q(T("No Picture")));
  if (lbPicInfo) lbPicInfo->clear();
}

// Keeps the picture at full size in picture_ and shows a copy scaled to the viewport, so later
// size changes start from the full picture. A 1920x1080 picture in a 340x458 viewport is shown at
// 340x191; a smaller picture is scaled up. Calling this also ends the original-size view.
void TfrmPicView::ShowPicture(const QImage& image) {
  picture_ = image;
  // A QLabel holds either text or a pixmap, so the text is cleared before the pixmap is set;
  // afterwards it would drop the pixmap.
  imgPreview->setText(QString());
  lbPicInfo->setText(Q(Format(T("Image size  width:%d,high:%d").c_str(), image.width(), image.height())));
  is_stretched_ = true;
  ScrollBox1->setWidgetResizable(true);
  imgPreview->setScaledContents(false);
  imgPreview->setPixmap(
      QPixmap::fromImage(image.scaled(ScrollBox1->viewport()->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TfrmPicView::CentrePicture() {
  if (picture_.isNull()) return;
  const QSize area = ScrollBox1->viewport()->size();
  // In an area 340 wide, a label of 200 goes to 70, while one of 1920 would come out negative and
  // is held at 0.
  imgPreview->move(std::max((area.width() - imgPreview->width()) / 2, 0),
                   std::max((area.height() - imgPreview->height()) / 2, 0));
}

void TfrmPicView::ToggleEnlarged() {
  if (picture_.isNull()) return;
  if (!is_enlarged_) {
    saved_bounds_ = pnImgPreview->geometry();
    pnImgPreview->setGeometry(rect().adjusted(0, 28, 0, 0));
    // The enlarged preview overlaps the toolbar, the search row and the list, so it has to be on
    // top of them.
    pnImgPreview->raise();
    is_enlarged_ = true;
  } else {
    pnImgPreview->setGeometry(bvlImage->geometry());
    is_enlarged_ = false;
  }
  // The scroll area must have its new size before ShowPicture runs, because the picture is scaled
  // to the viewport.
  ScrollBox1->setGeometry(pnImgPreview->rect());
  ShowPicture(picture_);
}

// Works on an enlarged preview that has a picture. Clearing is_stretched_ also lets eventFilter
// drag the picture.
void TfrmPicView::ShowOriginalSize() {
  if (!is_enlarged_ || picture_.isNull()) return;
  is_stretched_ = false;
  // Has to come before the resize below: a resizable scroll area would set the label back to the
  // viewport's size.
  ScrollBox1->setWidgetResizable(false);
  imgPreview->setPixmap(QPixmap::fromImage(picture_));
  imgPreview->resize(picture_.size());
  CentrePicture();
}

bool TfrmPicView::eventFilter(QObject* watched, QEvent* event) {
  const bool title = watched == pnTitle || watched == imgBack || watched == lbTitle;
  if (event->type() == QEvent::MouseButtonPress) {
    auto* m = static_cast<QMouseEvent*>(event);
    if (title && m->button() == Qt::LeftButton && !parentWidget()) {
      is_dragging_ = true;
      // Keeps the distance from the window's corner to the cursor. Pressed at 500,300 with the
      // corner at 450,290 this is 50,10, so a move to 520,310 puts the corner at 470,300. The
      // picture drag below uses the same field with the label's position instead.
      drag_start_ = m->globalPosition().toPoint() - frameGeometry().topLeft();
      return true;
    }
    if (watched == imgPreview && !is_stretched_) {
      is_dragging_ = true;
      drag_start_ = m->globalPosition().toPoint() - imgPreview->pos();
      return true;
    }
    // Leaves the press to the list, which selects and ticks rows itself.
    if (watched == lvImage->viewport()) return false;
  } else if (event->type() == QEvent::MouseMove && is_dragging_) {
    auto* m = static_cast<QMouseEvent*>(event);
    if (title) {
      move(m->globalPosition().toPoint() - drag_start_);
    } else if (watched == imgPreview) {
      // Only while the picture is larger than the box; its left and top never above 0.
      const QSize area = ScrollBox1->viewport()->size();
      QPoint p = m->globalPosition().toPoint() - drag_start_;
      // A picture 1920 wide in an area of 800 may move between -1120 and 0. The test also protects
      // std::clamp, whose lower bound must not exceed the upper one; a picture that fits keeps its
      // centred place.
      if (imgPreview->width() > area.width())
        p.setX(std::clamp(p.x(), area.width() - imgPreview->width(), 0));
      else
        p.setX(imgPreview->x());
      if (imgPreview->height() > area.height())
        p.setY(std::clamp(p.y(), area.height() - imgPreview->height(), 0));
      else
        p.setY(imgPreview->y());
      imgPreview->move(p);
    }
    return true;
  } else if (event->type() == QEvent::MouseButtonRelease) {
    if (is_dragging_) {
      // The release that ends a drag is swallowed here, so it does not reach the row selection
      // below.
      is_dragging_ = false;
      return true;
    }
    // A mouse-up on the list with no selection selects the last row.
    if (watched == lvImage->viewport() && lvImage->selectedItems().isEmpty() && lvImage->topLevelItemCount() > 0)
      lvImage->topLevelItem(lvImage->topLevelItemCount() - 1)->setSelected(true);
  } else if (event->type() == QEvent::MouseButtonDblClick && (watched == imgPreview || watched == pnImgPreview)) {
    ToggleEnlarged();
    // The event stops here. Passed on unhandled by the label, it could climb to pnImgPreview,
    // whose filter would switch the view straight back.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// The list still owns the rows, so the pointers hold until a row is deleted or the next search
// clears the list.
std::vector<QTreeWidgetItem*> TfrmPicView::TickedRows() const {
  std::vector<QTreeWidgetItem*> rows;
  for (int i = 0; i < lvImage->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvImage->topLevelItem(i);
    if (item->checkState(kPicNo) == Qt::Checked) rows.push_back(item);
  }
  return rows;
}

// Changes the ticks and leaves the selected row, and with it the preview, as they are.
void TfrmPicView::SelectAll(bool on) {
  for (int i = 0; i < lvImage->topLevelItemCount(); ++i)
    lvImage->topLevelItem(i)->setCheckState(kPicNo, on ? Qt::Checked : Qt::Unchecked);
}

// With nothing selected this starts at the first row, as MoveNext does. The ends do not wrap
// round; a notice appears instead.
void TfrmPicView::MovePrior() {
  const int count = lvImage->topLevelItemCount();
  if (count == 0) return;
  const auto selected = lvImage->selectedItems();
  if (selected.isEmpty()) {
    lvImage->topLevelItem(0)->setSelected(true);
    return;
  }
  const int i = lvImage->indexOfTopLevelItem(selected.first());
  if (i <= 0) {
    ShowNotice(T("Been to most previous ."));
    return;
  }
  lvImage->clearSelection();
  // The picture needs no loading here: the selection change signals lvImageChange, which shows the
  // new row.
  lvImage->topLevelItem(i - 1)->setSelected(true);
  lvImage->scrollToItem(lvImage->topLevelItem(i - 1));
}

void TfrmPicView::MoveNext() {
  const int count = lvImage->topLevelItemCount();
  if (count == 0) return;
  const auto selected = lvImage->selectedItems();
  if (selected.isEmpty()) {
    lvImage->topLevelItem(0)->setSelected(true);
    return;
  }
  const int i = lvImage->indexOfTopLevelItem(selected.first());
  // With 5 rows, index 4 gives the notice and index 3 moves on to 4.
  if (i >= count - 1) {
    ShowNotice(T("To the last one ."));
    return;
  }
  lvImage->clearSelection();
  lvImage->topLevelItem(i + 1)->setSelected(true);
  lvImage->scrollToItem(lvImage->topLevelItem(i + 1));
}

void TfrmPicView::DeleteTicked() {
  const std::vector<QTreeWidgetItem*> ticked = TickedRows();
  if (ticked.empty()) {
    ShowMessageBar(compat::WidgetHandle(lvImage), T("Please Tick one or more files !"), nullptr, 5000);
    return;
  }
  // An unset Confirm counts as a no, so nothing is deleted without an answer.
  if (!Confirm || !Confirm(T("Do you really want to delete this picture ?"))) return;
  // A disabled list takes no clicks while the row pointers collected above are in use.
  lvImage->setEnabled(false);
  const bool overlay = static_cast<int>(ticked.size()) >= kOverlayDeleteRows;
  if (overlay) {
    ShowWaitForm(true, lvImage, 2, static_cast<int>(ticked.size()));
    SetWaitFormText("", T("Removing ..."));
  }
  // From the last row up, so the rows still to come keep their places.
  for (auto it = ticked.rbegin(); it != ticked.rend(); ++it) {
    QTreeWidgetItem* item = *it;
    const std::string guid = item->text(kPicGuid).toStdString();
    if (index_->DeleteByGuid(guid)) {
      std::error_code ec;
      // A failed removal is ignored, so a row whose picture file is already gone still leaves the
      // list.
      fs::remove(LocalPicture(item->text(kPicFile).toStdString()), ec);
      // Deleting the item also takes it out of the list, so its texts have to be read before this.
      delete item;
    }
    if (overlay) StepWaitForm(1);
    if (OnDeleteStep) OnDeleteStep();
  }
  lvImage->setEnabled(true);
  if (overlay) ShowWaitForm(false, nullptr, 0, 0);
  // The selected row may be among those deleted, so the preview is brought back in line with what
  // is selected now.
  ShowSelected();
}

// One ticked row asks for a file name, several ask for a folder in which the copies keep their own
// names. An empty answer or an unset question function cancels.
void TfrmPicView::SaveTicked() {
  const std::vector<QTreeWidgetItem*> ticked = TickedRows();
  if (ticked.empty()) {
    ShowMessageBar(compat::WidgetHandle(lvImage), T("Please Tick one or more files !"), nullptr, 5000);
    return;
  }
  if (ticked.size() == 1) {
    const fs::path source = LocalPicture(ticked.front()->text(kPicFile).toStdString());
    const std::string target = ChooseSaveFile ? ChooseSaveFile(source.filename().string()) : std::string();
    if (target.empty()) return;
    if (CopyOver(source, target)) ShowPrompt(T("File backup success!"), 3);
    return;
  }
  const std::string folder = ChooseFolder ? ChooseFolder(T("Select the saved directory")) : std::string();
  if (folder.empty()) return;
  lvImage->setEnabled(false);
  int copied = 0;
  for (QTreeWidgetItem* item : ticked) {
    const fs::path source = LocalPicture(item->text(kPicFile).toStdString());
    // Counts just the copies that worked: with three rows ticked and one source missing, the
    // message says 2.
    if (CopyOver(source, fs::path(folder) / source.filename())) ++copied;
  }
  lvImage->setEnabled(true);
  ShowPrompt(Format(T("Successful backup file%d!").c_str(), copied), 3);
}

void TfrmPicView::About() {
  std::string info = LoadDllString("Skinpack.dll", 1);
  // The built-in line is used when the skin library yields no text.
  if (info.empty()) info = Format(T("(Internal information %s)").c_str(), "CVL");
  const std::string text = QApplication::applicationDisplayName().toStdString() + "\r\n" + T("Version") + " " +
                           QApplication::applicationVersion().toStdString() + "\r\n" + info + "\r\n" +
                           "Copyright (C) Corvel developers";
  ShowNoticeEx(text, T("About"), false, nullptr, 5000);
}

void DisableScreenSaver() {
  // The qualifier matters here and in SetKeepAwake below: the bare name would make the function
  // call itself.
  compat::DisableScreenSaver();
}

void SetKeepAwake(bool Release) {
  compat::SetKeepAwake(Release);
}

}  // namespace corvel
