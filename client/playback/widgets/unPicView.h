#pragma once
// TfrmPicView: the picture page. It lists the snapshots of the picture index piData2.idx for a
// time range, a host and a picture type, previews the selected one, and deletes or copies the
// ticked ones. Deleting takes a row out only when its index row went (then its file goes too);
// a row whose GUID cannot be deleted stays with its file.
//
// The questions it asks (a confirmation, a file to save to, a folder) go through the members
// Confirm, ChooseSaveFile and ChooseFolder, which default to the client's timed confirmation and
// Qt's dialogs; a test answers them itself. UI thread only.

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTimeEdit>
#include <QToolBar>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>

#include "client/controls/KvStdCtrls.h"
#include "client/core/FileIndex.h"
#include "compat/message.h"

namespace corvel {

// Brought to the front by the tray icon (shown, raised, activated).
inline constexpr UINT WM_BRING_TO_FRONT = 2024;

// The list's columns.
enum TPicColumn { kPicNo, kPicGno, kPicHost, kPicChannel, kPicTime, kPicType, kPicFile, kPicGuid, kPicColumns };

class TfrmPicView : public QWidget {
 public:
  // IndexFile: the picture index (empty: the data home's piData2.idx). Arguments: the program's
  // command-line arguments after its name; the first one, as a number, picks the monitor.
  explicit TfrmPicView(QWidget* parent = nullptr, const std::string& IndexFile = {}, const QStringList& Arguments = {});
  ~TfrmPicView() override;

  HWND Handle();

  // The search of btnSearchFile (and of Enter in the host box). Balloon: whether an empty result
  // shows "Not find qualified pictures !" (not in the search at creation).
  void Search(bool Balloon = true);
  void DeleteTicked();
  void SaveTicked();
  void SelectAll(bool on);
  void MovePrior();
  void MoveNext();
  void ToggleEnlarged();
  void ShowOriginalSize();
  void About();

  // Rows whose box is ticked, in list order.
  std::vector<QTreeWidgetItem*> TickedRows() const;
  bool HasPicture() const { return !picture_.isNull(); }
  bool Enlarged() const { return is_enlarged_; }

  // The questions (see the header's opening).
  std::function<bool(const std::string& Text)> Confirm;
  std::function<std::string(const std::string& Proposed)> ChooseSaveFile;
  std::function<std::string(const std::string& Title)> ChooseFolder;
  // Called after each ticked row the deletion dealt with (the overlay stands meanwhile when it
  // was shown).
  std::function<void()> OnDeleteStep;

  QFrame* pnTitle = nullptr;
  QLabel* imgBack = nullptr;
  QLabel* lbTitle = nullptr;
  TImgBtn* imgBtnClose = nullptr;
  QTreeWidget* lvImage = nullptr;
  QMenu* pmImage = nullptr;
  QFrame* pnImgPreview = nullptr;
  QScrollArea* ScrollBox1 = nullptr;
  QLabel* imgPreview = nullptr;
  QFrame* bvlImage = nullptr;
  QFrame* pnPicProp = nullptr;
  QLabel* lbPicInfo = nullptr;
  QFrame* pnSearch = nullptr;
  QComboBox* cmbDVRIPAddr = nullptr;
  QDateEdit* dpSelDate = nullptr;
  QTimeEdit* dpSelTime = nullptr;
  QDateEdit* dpSelDate1 = nullptr;
  QTimeEdit* dpSelTime1 = nullptr;
  QComboBox* cmbRecType = nullptr;
  TImgBtn* btnSearchFile = nullptr;
  QLabel* lbFileCount = nullptr;
  QToolBar* tlbMain = nullptr;
  QAction* actSelectNone = nullptr;
  QAction* actSelectAll = nullptr;
  QAction* actPrior = nullptr;
  QAction* actNext = nullptr;
  QAction* actDelete = nullptr;
  QAction* actOriginal = nullptr;
  QAction* actAbout = nullptr;
  QAction* actSaveAs = nullptr;
  QAction* actExit = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The page's parts for its size; the search row's counts beside the button or under the fields.
  void LayoutPage();
  void LayoutSearch();
  LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam);
  void BuildForm();
  void Place(const QStringList& arguments);
  void ShowSelected();
  void ShowNoPicture();
  void ShowPicture(const QImage& image);
  void CentrePicture();
  void lvImageChange();

  std::unique_ptr<TImageIndex> index_;
  QImage picture_;
  bool is_enlarged_ = false;
  bool is_stretched_ = true;
  QRect saved_bounds_;
  bool is_dragging_ = false;
  QPoint drag_start_;
  HWND hwnd_ = nullptr;
};

// The power routines of the main window's one-second clock, as this unit has always offered
// them: the screen saver off, and the display and system kept awake (Release false) or let go
// (Release true). compat/power.h does the work.
void DisableScreenSaver();
void SetKeepAwake(bool Release);

}  // namespace corvel
