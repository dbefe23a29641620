#pragma once
// The about box: the product's texts, a link to the maker's site (opened only when it is an
// http or https address), and a manual check for a newer client version against the update
// list. A newer version shows the update offer (unUpdateSoftUI), whose "Update" hands the
// download to the updater Renovar (StartUpdater), which reports to the main window through
// WM_UPDATE_RESULT. GUI thread only.

#include <QDialog>
#include <filesystem>
#include <memory>
#include <string>

#include "client/core/UpdateList.h"
#include "compat/types.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
namespace corvel {
class TImgBtn;
}
class TfrmUpdateSoftUI;

// The client's own version.
inline constexpr const char* kClientVersion = "V2.2.5866";

struct TUserVersion {
  std::string Product, Version, Http, Company, Memo;
};

// About.ini (Folder, normally the program's): section COMMON, keys Product, Version, Http,
// Company and Memo; each key missing from the file takes its default.
void ReadAboutInfo(const TUserVersion& Defaults, TUserVersion& Info,
                   const std::filesystem::path& Folder = std::filesystem::path());

// Starts Folder/renovar (Folder: the program's folder when empty) elevated in download mode for
// the offer: the package goes to Folder/update/U4711.dat (a file left there is deleted first) and
// the reports to MainWindow. The one argument is the eight-member JSON object in GB2312 and
// Base64. True when the updater was started.
bool StartUpdater(const corvel::TSoftUpdateInfo& Offer, HWND MainWindow,
                  const std::filesystem::path& Folder = std::filesystem::path());
// The process StartUpdater started last (0: none yet): the only one whose update results the
// main window takes.
int StartedUpdaterPid();
// The JSON text of that argument (before GB2312 and Base64).
std::string UpdaterArgsJson(const corvel::TSoftUpdateInfo& Offer, HWND MainWindow, const std::filesystem::path& Folder);

class TfrmAbout : public QDialog {
 public:
  explicit TfrmAbout(QWidget* Owner = nullptr);
  ~TfrmAbout() override;

  void FormCreate();
  void FormShow();
  void btnUpdateClick();
  // Opens the link; false (and nothing opened) when it is not an http or https address.
  bool lbHttpClick();

  void SetCompany(const std::string& Text);
  void SetCopyright(const std::string& Text);
  void SetHttp(const std::string& Text);
  QPlainTextEdit* GetMemoLines() const { return mmo1; }

  // The update list's address (set by the main window); the main window's handle for the
  // updater's reports; the updater's folder (the program's when empty).
  std::string UpdateListURL;
  HWND MainWindow = nullptr;
  std::filesystem::path UpdaterFolder;

  corvel::TSoftUpdateInfo Offer;
  TfrmUpdateSoftUI* UpdateForm() const { return update_form_.get(); }

  QLabel* imgTitle = nullptr;
  QLabel* imgFlag = nullptr;
  QLabel* lbProduction = nullptr;
  QLabel* lbVersion = nullptr;
  QLabel* lbCompany = nullptr;
  QLabel* lbHttp = nullptr;
  QLabel* lbCopyright = nullptr;
  QPlainTextEdit* mmo1 = nullptr;
  QFrame* shpRed = nullptr;
  corvel::TImgBtn* btnOK = nullptr;
  corvel::TImgBtn* btnUpdate = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  std::unique_ptr<TfrmUpdateSoftUI> update_form_;
};
