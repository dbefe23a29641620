/*
 * Hosts the control in a dialog that stays off the screen and is steered by window messages.
 * RunModal creates the message window, has OnInitDialog make the control and log in, then turns an
 * event loop until the dialog finishes or the application exits. The buttons and the WM_COMMAND
 * messages lead to the same two actions, a new login or reject(). The class and login values are
 * read during RunModal, so they have to be stored first.
 */
#include "tools/stavin/StavinDlg.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "compat/debug.h"
#include "compat/qt/QtDispatcher.h"

namespace stavin {

bool CNetClientCtl::Create(const std::string& name, const QRect& rect, QWidget* parent, int id) {
  setParent(parent);
  setObjectName(QString::fromStdString(name));
  setGeometry(rect);
  id_ = id;
  const HRESULT hr = CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control_.put_void());
  if (FAILED(hr)) {
    compat::TraceError("stavin: the control cannot be created (" + std::to_string(static_cast<uint32_t>(hr)) + ")");
    control_ = compat::ComPtr<IDispatch>();
    return false;
  }
  return true;
}

CStavinDlg::CStavinDlg() {
  setWindowTitle("Stavin");
  // 320 x 200 dialog units of "MS Shell Dlg" 9.
  resize(480, 325);
  ok_ = new QPushButton(QString::fromUtf8("确定"), this);
  cancel_ = new QPushButton(QString::fromUtf8("取消"), this);
  ok_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addLayout(buttons);
  QObject::connect(ok_, &QPushButton::clicked, this, [this] { LoginControl(); });
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  hide_timer_.setInterval(kHideTimerMs);
  QObject::connect(&hide_timer_, &QTimer::timeout, this, [this] { OnHideTimer(); });
}

CStavinDlg::~CStavinDlg() {
  // The window's handler captures this dialog, so the window must go before the dialog's members
  // do.
  if (window_ != nullptr) compat::DestroyWindow(window_);
}

void CStavinDlg::SetLoginParams(const std::string& address, const std::string& user, const std::string& password,
                                int port) {
  address_ = address;
  user_ = user;
  password_ = password;
  port_ = port;
}

void CStavinDlg::OnInitDialog() {
  hide_timer_.start();
  // The widget is a member and becomes a Qt child here. Members are destroyed before the base
  // class deletes its children, and the widget then leaves its parent, so it is not deleted twice.
  // If creation fails, LoginControl finds a null control and returns.
  control_.Create("NN", QRect(), this, kControlId);
  LoginControl();
}

void CStavinDlg::LoginControl() {
  IDispatch* control = control_.control();
  if (control == nullptr) return;
  std::vector<VARIANT> args = {compat::VariantBstr(address_), compat::VariantBstr(user_),
                               compat::VariantBstr(password_), compat::VariantI4(port_)};
  const HRESULT hr = compat::InvokeMethod(control, 4, args);
  // The variants hold strings made for this call; they are released whether or not the login
  // succeeded.
  for (VARIANT& v : args) VariantClear(&v);
  if (FAILED(hr))
    compat::TraceError("stavin: the control's login failed (" + std::to_string(static_cast<uint32_t>(hr)) + ")");
}

void CStavinDlg::OnHideTimer() {
  if (isVisible()) hide();
}

LRESULT CStavinDlg::OnMessage(UINT msg, WPARAM wparam, LPARAM) {
  if (msg == WM_STAVIN_QUIT) {
    // Queued, so the exit runs from the event loop after this handler has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  } else if (msg == WM_COMMAND && wparam == IDOK) {
    LoginControl();
  } else if (msg == WM_COMMAND && wparam == IDCANCEL) {
    reject();
  }
  return 0;
}

// A loop of its own replaces QDialog::exec(), which would show the dialog. reject() emits finished
// even while the dialog is hidden, and that signal ends the loop.
int CStavinDlg::RunModal() {
  window_ = compat::CreateMessageWindow(
      compat::GuiDispatcher(), [this](HWND, UINT msg, WPARAM w, LPARAM l) { return OnMessage(msg, w, l); }, "Stavin");
  OnInitDialog();
  QEventLoop loop;
  QObject::connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  return loop.exec();
}

}  // namespace stavin
