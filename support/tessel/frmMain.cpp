/*
 * Builds a file picker dialog on Qt's file system model and reports the chosen path. The filter
 * text is split once, into descriptions for the combo box and patterns kept in the form; the proxy
 * between model and tree reads those patterns through a pointer and asks FileMatches about each
 * file. Tree indexes belong to the proxy, so they are mapped to the source model before a path is
 * read. Selecting an item only enables OK; a click on a file loads the preview.
 */
#include "support/tessel/frmMain.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QMessageBox>
#include <QMouseEvent>

namespace tessel {

// A piece's position decides its list: "Odd|*.TXT|Last" gives the descriptions Odd and Last but
// the single pattern *.TXT. An empty filter splits into one empty piece, which is removed, so both
// lists stay empty.
void ParseFilter(const QString& filter, QStringList* descriptions, QStringList* patterns) {
  descriptions->clear();
  patterns->clear();
  QStringList pieces = filter.split(QLatin1Char('|'));
  if (!pieces.isEmpty() && pieces.back().isEmpty()) pieces.removeLast();
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    if (i % 2 == 0)
      descriptions->push_back(pieces[i]);
    else
      patterns->push_back(pieces[i].toUpper());
  }
}

bool FileMatches(const QString& file_name, const QStringList& patterns, int selected) {
  if (patterns.isEmpty()) return true;
  // An index outside the list, such as -1 or a description without a pattern, gives an empty
  // pattern. No extension occurs in that, so the file is not shown.
  const QString pattern = selected >= 0 && selected < patterns.size() ? patterns[selected] : QString();
  if (pattern == QLatin1String("*.*")) return true;
  const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0 || dot == file_name.size() - 1) return false;  // no extension (".profile" has none)
  // The dot stays in the extension: "e.jpeg" becomes ".JPEG", which "*.BMP;*.JPG" does not
  // contain. Only the file's side is upper-cased here, so the patterns must already be upper case,
  // as ParseFilter leaves them.
  return pattern.contains(file_name.mid(dot).toUpper());
}

}  // namespace tessel

// Keeps the pointer, not a copy, so the list must stay valid while the filter uses it.
// Invalidating makes the proxy test its rows again.
void TTreeFilter::SetPatterns(const QStringList* patterns, int selected) {
  patterns_ = patterns;
  selected_ = selected;
  invalidateFilter();
}

bool TTreeFilter::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
  const auto* model = static_cast<const QFileSystemModel*>(sourceModel());
  const QModelIndex index = model->index(source_row, 0, source_parent);
  // Folders pass before any pattern test; a hidden folder would cut off the files below it.
  if (model->isDir(index)) return true;
  static const QStringList none;
  return tessel::FileMatches(model->fileName(index), patterns_ != nullptr ? *patterns_ : none, selected_);
}

namespace {
// The preview panel spans x 272 to 681, so a 270 pixel window cuts it off entirely and 688 holds
// it.
constexpr int kClientWidth = 270;          // preview hidden
constexpr int kClientWidthAdvanced = 688;  // preview shown
constexpr int kClientHeight = 400;

struct Texts {
  const char* caption;
  const char* file_type;
  const char* ok;
  const char* cancel;
  const char* no_preview;
  const char* size;  // %1 width, %2 height
};
constexpr Texts kEnglish = {"File selection", "File Type", "OK",
                            "Cancel",         "No File",   "Picture width: %1, Hight: %2 pixel"};
constexpr Texts kChinese = {"文件选择", "文件类型", "确定", "取消", "没有预览", "图片宽: %1 像素   高: %2 像素"};
}  // namespace

TfrmMain::TfrmMain(QWidget* parent, const QString& filter, bool advanced, int language)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      Language(language) {
  setObjectName(QStringLiteral("frmMain"));
  QFont f(QStringLiteral("NSimSun"));
  f.setFamilies({QStringLiteral("NSimSun"), QStringLiteral("新宋体"), QStringLiteral("WenQuanYi Micro Hei")});
  f.setPixelSize(12);
  setFont(f);

  files_ = new QFileSystemModel(this);
  files_->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  files_->setReadOnly(true);
  files_->setOption(QFileSystemModel::DontWatchForChanges);  // no automatic refresh
  files_->setRootPath(QDir::rootPath());
  filter_ = new TTreeFilter(this);
  filter_->setSourceModel(files_);
  filter_->setRecursiveFilteringEnabled(false);

  stvMain = new QTreeView(this);
  stvMain->setObjectName(QStringLiteral("stvMain"));
  stvMain->setGeometry(6, 8, 257, 310);
  stvMain->setModel(filter_);
  stvMain->setHeaderHidden(true);
  for (int c = 1; c < files_->columnCount(); ++c) stvMain->hideColumn(c);
  stvMain->setIndentation(19);
  stvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
  stvMain->setContextMenuPolicy(Qt::NoContextMenu);
  stvMain->viewport()->installEventFilter(this);
  connect(stvMain, &QTreeView::clicked, this, &TfrmMain::ItemClicked);
  // The lambda reads btnOK when it runs, so the button may be created further down as long as no
  // current item is set before that.
  connect(stvMain->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { btnOK->setEnabled(!SelectedPath().isEmpty()); });

  lbFileType = new QLabel(this);
  lbFileType->setObjectName(QStringLiteral("lbFileType"));
  lbFileType->move(7, 331);
  cmbFilter = new QComboBox(this);
  cmbFilter->setObjectName(QStringLiteral("cmbFilter"));
  cmbFilter->setGeometry(72, 326, 191, 20);
  bvl1 = new QFrame(this);
  bvl1->setFrameShape(QFrame::HLine);
  bvl1->setFrameShadow(QFrame::Sunken);
  bvl1->setGeometry(6, 350, 258, 5);
  btnOK = new QPushButton(this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(85, 360, 75, 25);
  btnOK->setDefault(true);
  btnOK->setEnabled(false);  // nothing chosen yet
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(165, 360, 75, 25);
  btnAdv = new QPushButton(QStringLiteral(">>"), this);
  btnAdv->setObjectName(QStringLiteral("btnAdv"));
  btnAdv->setGeometry(245, 360, 18, 25);
  pn1 = new QFrame(this);
  pn1->setObjectName(QStringLiteral("pn1"));
  pn1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pn1->setGeometry(272, 8, 409, 345);
  pn1Caption = new QLabel(pn1);
  pn1Caption->setObjectName(QStringLiteral("pn1Caption"));
  pn1Caption->setAlignment(Qt::AlignCenter);
  pn1Caption->setGeometry(pn1->contentsRect());
  // Shares the caption's rectangle and is created after it, so it lies on top: while it has no
  // picture, the caption shows through.
  imgMain = new QLabel(pn1);
  imgMain->setObjectName(QStringLiteral("imgMain"));
  imgMain->setScaledContents(true);
  imgMain->setGeometry(pn1->contentsRect());
  pn2 = new QLabel(this);
  pn2->setObjectName(QStringLiteral("pn2"));
  pn2->setGeometry(272, 360, 409, 25);

  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);  // Escape too
  connect(btnAdv, &QPushButton::clicked, this, [this] { SetAdvanced(!Advanced); });
  connect(cmbFilter, &QComboBox::currentIndexChanged, this, [this] { RebuildTree(); });

  QStringList descriptions;
  tessel::ParseFilter(filter, &descriptions, &Patterns);
  {
    // Filling an empty combo box changes its current index, which would run RebuildTree before the
    // form is ready. The explicit call at the end runs it once instead.
    const QSignalBlocker quiet(cmbFilter);
    cmbFilter->addItems(descriptions);
    cmbFilter->setCurrentIndex(descriptions.isEmpty() ? -1 : 0);
  }
  ApplyLanguage();
  SetAdvanced(advanced);
  RebuildTree();
}

void TfrmMain::ApplyLanguage() {
  // 0 picks English and every other value Chinese.
  const Texts& t = Language == 0 ? kEnglish : kChinese;
  setWindowTitle(QString::fromUtf8(t.caption));
  lbFileType->setText(QString::fromUtf8(t.file_type));
  lbFileType->adjustSize();
  btnOK->setText(QString::fromUtf8(t.ok));
  btnCancel->setText(QString::fromUtf8(t.cancel));
  pn1Caption->setText(QString::fromUtf8(t.no_preview));
}

// The preview widgets are never hidden; the window's width alone decides whether they can be seen.
// Opening the preview loads nothing until the next click on a file.
void TfrmMain::SetAdvanced(bool shown) {
  Advanced = shown;
  btnAdv->setText(shown ? QStringLiteral("<<") : QStringLiteral(">>"));
  setFixedSize(shown ? kClientWidthAdvanced : kClientWidth, kClientHeight);
}

void TfrmMain::RebuildTree() {
  // Every level is read again under the current filter.
  filter_->SetPatterns(&Patterns, cmbFilter->currentIndex());
  stvMain->setRootIndex(QModelIndex());  // the file system root stands for the desktop
}

QString TfrmMain::SelectedPath() const {
  const QModelIndex index = stvMain->currentIndex();
  if (!index.isValid()) return {};
  return files_->filePath(filter_->mapToSource(index));
}

// Fails when the model has no such path or the filter rejects it. Success changes the current
// item, which enables OK, but sends no click, so the preview stays as it was.
bool TfrmMain::SelectPath(const QString& path) {
  const QModelIndex source = files_->index(path);
  if (!source.isValid()) return false;
  const QModelIndex index = filter_->mapFromSource(source);
  if (!index.isValid()) return false;  // filtered out
  stvMain->setCurrentIndex(index);
  stvMain->scrollTo(index);
  return true;
}

void TfrmMain::ItemClicked(const QModelIndex& index) {
  if (!Advanced) return;
  const QModelIndex source = filter_->mapToSource(index);
  if (files_->isDir(source)) return;
  imgMain->clear();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QImageReader reader(files_->filePath(source));
  const QImage picture = reader.read();
  // Restored right after decoding and before the message box can open, so the wait cursor does not
  // stay on while the user reads the error.
  QApplication::restoreOverrideCursor();
  if (picture.isNull()) {
    QMessageBox::warning(this, windowTitle(), reader.errorString());
    return;
  }
  imgMain->setPixmap(QPixmap::fromImage(picture));
  const Texts& t = Language == 0 ? kEnglish : kChinese;
  pn2->setText(QString::fromUtf8(t.size).arg(picture.width()).arg(picture.height()));
}

// Returning true swallows the right press, so the tree does no handling of its own. A press on
// empty space leaves the current item alone.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  // A right click selects the item under the mouse.
  if (watched == stvMain->viewport() && event->type() == QEvent::MouseButtonPress) {
    const auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() == Qt::RightButton) {
      const QModelIndex index = stvMain->indexAt(me->position().toPoint());
      if (index.isValid()) stvMain->setCurrentIndex(index);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
