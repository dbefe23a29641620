#pragma once
// The picker's form: a folder tree of the file system under a file-type filter, the filter list,
// OK and Cancel, and a picture preview beside them that the ">>" button shows and hides.

#include <QComboBox>
#include <QDialog>
#include <QFileSystemModel>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QTreeView>

namespace tessel {

// Splits "desc|pattern|desc|pattern": pieces 1, 3, 5 ... are descriptions, 2, 4, 6 ...
// patterns (upper-cased). An empty piece after a trailing "|" is no entry.
void ParseFilter(const QString& filter, QStringList* descriptions, QStringList* patterns);

// Whether the tree shows a file under the selected pattern: every file when there are no
// patterns or the pattern is "*.*"; otherwise when its upper-case extension with the dot occurs
// inside the pattern text. A file without an extension shows only under "*.*".
bool FileMatches(const QString& file_name, const QStringList& patterns, int selected);

}  // namespace tessel

// Folders always, files by FileMatches.
class TTreeFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void SetPatterns(const QStringList* patterns, int selected);
  void Refresh() { invalidateFilter(); }

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  const QStringList* patterns_ = nullptr;
  int selected_ = 0;
};

class TfrmMain : public QDialog {
  Q_OBJECT

 public:
  TfrmMain(QWidget* parent, const QString& filter, bool advanced, int language);

  // The selected item's full path; empty when nothing is selected.
  QString SelectedPath() const;
  // Selects (and reveals) a path in the tree; for callers that know what to pick.
  Q_INVOKABLE bool SelectPath(const QString& path);

  QStringList Patterns;
  bool Advanced = false;
  int Language = 1;

  QTreeView* stvMain = nullptr;
  QLabel* lbFileType = nullptr;
  QComboBox* cmbFilter = nullptr;
  QFrame* bvl1 = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnAdv = nullptr;
  QFrame* pn1 = nullptr;         // the preview panel
  QLabel* pn1Caption = nullptr;  // its caption: "No File" until a picture is shown
  QLabel* imgMain = nullptr;     // the picture, stretched over the panel
  QLabel* pn2 = nullptr;         // the picture's size

 private:
  void ApplyLanguage();
  void SetAdvanced(bool shown);
  void RebuildTree();
  void ItemClicked(const QModelIndex& index);
  bool eventFilter(QObject* watched, QEvent* event) override;

  QFileSystemModel* files_ = nullptr;
  TTreeFilter* filter_ = nullptr;
};
