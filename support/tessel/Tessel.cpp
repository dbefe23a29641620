/*
 * Shows a modal file or folder dialog for three exports that share RunPicker and differ in default
 * filter, language and preview. RunPicker checks the thread, buffer and owner before it builds the
 * dialog, then converts the chosen path to GB2312. Dest is written in the last step, so a refusal
 * on the way leaves it untouched.
 */
#include "support/tessel/Tessel.h"

#include <QApplication>
#include <QThread>
#include <cstring>

#include "compat/codepage.h"
#include "compat/export_guard.h"
#include "compat/qt/WidgetHandle.h"
#include "support/tessel/frmMain.h"

namespace {

QString FromGb2312(const char* text) {
  return QString::fromStdString(compat::Gb2312ToUtf8(text));
}

BOOL RunPicker(const char* export_name, HWND ParentWnd, const char* Filter, const char* default_filter, bool advanced,
               char* Dest, int32_t Language) {
  return compat::GuardExport(export_name, FALSE, [&]() -> BOOL {
    // The dialog is a widget: only on the GUI thread of a QApplication.
    QCoreApplication* app = QCoreApplication::instance();
    // The cast gives null both without an application and with a non-GUI one, so app->thread() is
    // reached only with a valid app.
    if (qobject_cast<QApplication*>(app) == nullptr || QThread::currentThread() != app->thread()) return FALSE;
    if (Dest == nullptr) return FALSE;
    // 0 is no owner; any other value must be a live widget's handle.
    QWidget* parent = compat::WidgetFromHandle(ParentWnd);
    if (ParentWnd != nullptr && parent == nullptr) return FALSE;
    // The caller's filter is GB2312 but the built-in defaults are UTF-8, hence the two
    // conversions.
    const QString filter = Filter != nullptr ? FromGb2312(Filter) : QString::fromUtf8(default_filter);
    TfrmMain form(parent, filter, advanced, Language);
    if (form.exec() != QDialog::Accepted) return FALSE;
    const QString path = form.SelectedPath();
    if (path.isEmpty()) return FALSE;
    bool lossless = false;
    const std::string bytes = compat::FromUtf8(path.toStdString(), compat::CodePage::kGB2312, &lossless);
    // The caller's buffer holds 260 bytes: a longer path is refused rather than cut or overrun.
    if (!lossless || bytes.size() > kTesselDestSize - 1) return FALSE;
    // The extra byte is the terminating zero: a path of 259 bytes fills all 260.
    std::memcpy(Dest, bytes.c_str(), bytes.size() + 1);
    return TRUE;
  });
}

}  // namespace

// Any nonzero Advanced counts as true, not just 1.
BOOL SelectPathFileEx(HWND ParentWnd, const char* Filter, const char*, BOOL Advanced, char* Dest, int32_t Language) {
  return RunPicker("SelectPathFileEx", ParentWnd, Filter, "all files|*.*", Advanced != FALSE, Dest, Language);
}

BOOL SelectPathFile(HWND ParentWnd, const char* Filter, const char*, BOOL Advanced, char* Dest) {
  return RunPicker("SelectPathFile", ParentWnd, Filter, "所有文件|*.*", Advanced != FALSE, Dest, 1);
}

BOOL GetPictureFileName(HWND ParentWnd, const char* Filter, char* Dest) {
  return RunPicker("GetPictureFileName", ParentWnd, Filter, "所有文件|*.*", false, Dest, 1);
}
