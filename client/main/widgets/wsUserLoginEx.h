#pragma once
// TfrmUserLogin (unit wsUserLoginEx): the login dialog. It checks a user name and a password
// against the user list and hands the user found to its caller, who makes it the logged-in
// user. The main window uses it at start, to unlock the locked interface and to switch the user,
// and before closing when `CheckExit` is on.
//
// A borderless 600 x 382 dialog: background and title pictures, the user and password fields
// with grey placeholders ("User name", "Password"), the automatic-login box (hidden unless the
// caller shows it), the soft keyboard's icon, and "Login". Three failed checks close it with
// Rejected; so do its close button, Esc and any other close. A press anywhere on its background
// moves it. It opens with the focus in the password field when a user name is filled in, else in
// the user field, so a typed password and Enter log in.
//
// The check takes a field whose typed flag is false (untouched, or holding its placeholder) as
// empty: the placeholder text is never taken for a password. The user name matches without
// regard to the case of a..z, the password exactly.
//
// GUI thread only.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace corvel {

class TImgBtn;
class TUser;
class TUserMgr;
class TfrmSoftKB;

class TfrmUserLogin : public QDialog {
 public:
  // Users: the list to check against (not owned; it outlives the dialog).
  explicit TfrmUserLogin(TUserMgr* Users, QWidget* Owner = nullptr);
  ~TfrmUserLogin() override;  // FormDestroy

  void SetAutoVisible(bool Visible);
  // Loads the picture into imgBack; a file that does not load leaves the background empty.
  void SetBackground(const std::string& FileName);
  // The title picture (the main window's).
  void SetTitlePicture(const QPixmap& Picture);
  // The dialog's colour (the skin's MainColor).
  void SetColor(const QColor& Color);
  // False for an empty user name; true when the user exists and Password is its password, and
  // then LoggedUser() is that user.
  bool TryLogin(const std::string& User, const std::string& Password);
  TUser* LoggedUser() const { return logged_; }
  // The password of the last good check (what the automatic login remembers).
  const std::string& CheckedPassword() const { return checked_password_; }

  // Logs in with the typed name and password; a refused password is cleared from its field.
  void btnLoginClick();
  void btnCloseClick();
  void imgKeyboardClick();
  void lbLoginClick();

  int TryCount() const { return tries_; }
  bool UserTyped() const { return user_typed_; }
  bool PasswordTyped() const { return password_typed_; }
  // The message the dialog showed last ("" before any), for its tests.
  const std::string& LastMessage() const { return last_message_; }
  TfrmSoftKB* SoftKeyboard() const { return keyboard_.get(); }

  QLabel* imgBack = nullptr;
  QLabel* imgAppName = nullptr;
  TImgBtn* btnClose = nullptr;
  TImgBtn* btnHide = nullptr;
  QLabel* imgMan = nullptr;
  QLabel* Image2 = nullptr;
  QLabel* img2 = nullptr;
  QLabel* Image3 = nullptr;
  QLabel* img3 = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword = nullptr;
  QCheckBox* chkAuto = nullptr;
  QLabel* lbLogin = nullptr;
  QLabel* imgKeyboard = nullptr;
  TImgBtn* btnLogin = nullptr;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;         // FormShow
  void closeEvent(QCloseEvent* Event) override;       // FormClose
  void done(int Result) override;                     // every way the dialog ends
  void keyPressEvent(QKeyEvent* Event) override;      // Esc acts on its release
  void keyReleaseEvent(QKeyEvent* Event) override;    // FormKeyUp
  void mousePressEvent(QMouseEvent* Event) override;  // FormMouseDown
  void moveEvent(QMoveEvent* Event) override;         // WM_MOVE
  void paintEvent(QPaintEvent* Event) override;       // shpFrame

 private:
  void ShowMessage(const std::string& Text);
  void FormMouseDown();
  void CloseKeyboard();
  void FreeKeyboard();
  void edUserEnter();
  void edUserExit();
  void edPasswordEnter();
  void edPasswordExit();
  void SetPlaceholder(QLineEdit* Field, const std::string& Text);

  TUserMgr* users_;
  TUser* logged_ = nullptr;
  std::string checked_password_;
  int tries_ = 3;
  bool user_typed_ = false;
  bool password_typed_ = false;
  std::string last_message_;
  std::unique_ptr<TfrmSoftKB> keyboard_;
};

}  // namespace corvel
