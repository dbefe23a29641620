#pragma once
// The host dialog of the web-client control: it creates the control for the device page's CLSID,
// logs it in with the command line's address, user, password and command port (dispatch member
// 4), and stays hidden: it is never shown, and a 10 ms timer hides it should anything show it.
// Its message window "Stavin" (compat/message.h FindWindow, also from another process) takes
// WM_STAVIN_QUIT, which ends the program, and WM_COMMAND with IDOK (the login again) or IDCANCEL
// (closes the dialog). Everything runs on the GUI thread; the control's login runs on the
// control's own thread.

#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <string>

#include "compat/com.h"
#include "compat/message.h"

namespace stavin {

inline constexpr UINT WM_STAVIN_QUIT = 20020;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr WPARAM IDOK = 1;
inline constexpr WPARAM IDCANCEL = 2;
inline constexpr int kControlId = 103;
inline constexpr int kHideTimerId = 1000;
inline constexpr int kHideTimerMs = 10;

// The window that holds the device's control: the control object made for the stored CLSID.
class CNetClientCtl : public QWidget {
 public:
  explicit CNetClientCtl(QWidget* parent = nullptr) : QWidget(parent) {}
  void SetClsid(const CLSID& clsid) { clsid_ = clsid; }
  // Creates the control (compat CoCreateInstance) as a child window named name with the id; false
  // when the class cannot be made (the window then holds no control).
  bool Create(const std::string& name, const QRect& rect, QWidget* parent, int id);
  IDispatch* control() const { return control_.get(); }
  int id() const { return id_; }

 private:
  CLSID clsid_{};
  int id_ = 0;
  compat::ComPtr<IDispatch> control_;
};

class CStavinDlg : public QDialog {
 public:
  CStavinDlg();
  ~CStavinDlg() override;
  CNetClientCtl& control() { return control_; }
  void SetLoginParams(const std::string& address, const std::string& user, const std::string& password, int port);
  // OnInitDialog, then runs until Cancel or WM_STAVIN_QUIT, never mapping the dialog.
  int RunModal();

 private:
  void OnInitDialog();
  void LoginControl();
  void OnHideTimer();
  LRESULT OnMessage(UINT msg, WPARAM wparam, LPARAM lparam);

  CNetClientCtl control_;
  std::string address_, user_, password_;
  int port_ = 0;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTimer hide_timer_;
  HWND window_ = nullptr;
};

}  // namespace stavin
