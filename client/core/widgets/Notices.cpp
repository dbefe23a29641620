/*
 * Shows short messages through a drawing library loaded at run time, with a plain message box
 * standing in when a notice or balloon cannot be drawn. The public routines pack their arguments
 * into a closure and hand it to the GUI thread, queued for plain notices, waited for where a
 * result or a handle comes back. The closures share one Binding, which Bind fills and Unbind
 * empties, so a binding has to come before the library can draw. Prompts bypass it and run the
 * timed box; string loading opens a library of its own on the caller's thread.
 */
#include "client/core/widgets/Notices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "client/core/Translation.h"
#include "client/core/widgets/GuiThread.h"
#include "client/core/widgets/TimedForm.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "compat/codepage.h"
#include "compat/library.h"
#include "compat/qt/WidgetHandle.h"
#include "compat/resource.h"

namespace corvel {

// Read at each Bind, so a change has no effect on a library that is already bound.
std::string NoticeLibraryFileName = "Notivel.dll";

namespace {

using NqwCreateFn = intptr_t (*)(HWND);
using NqwShowFn = int32_t (*)(intptr_t, const char*, const POINT*, uintptr_t, int32_t);
using NqwShowExFn = int32_t (*)(intptr_t, const char*, const char*, uintptr_t, int32_t, int32_t);
using NqwDestroyFn = int32_t (*)(intptr_t);
using NqwShowMessageWndFn = intptr_t (*)(intptr_t, HWND, const char*, uintptr_t, int32_t);
using NqwHideMessageWndFn = int32_t (*)(intptr_t);
using NqwUpdateMonitorFn = void (*)(intptr_t, HWND);

// The icon argument of the library's toast kind.
constexpr uintptr_t kToastKind = 100;
// The library's first built-in icon with the balloon's tail on top.
constexpr uintptr_t kBuiltInTailTop = 3;

// All of it lives on the GUI thread (the routines below run there).
struct Binding {
  // Null while nothing is bound. The entry pointers below lead into this module.
  std::unique_ptr<compat::Library> library;
  // Each entry starts null, and the routines below test the ones they call.
  NqwCreateFn NqwCreate = nullptr;
  NqwShowFn NqwShow = nullptr;
  NqwShowExFn NqwShowEx = nullptr;
  NqwDestroyFn NqwDestroy = nullptr;
  NqwShowMessageWndFn NqwShowMessageWnd = nullptr;
  NqwHideMessageWndFn NqwHideMessageWnd = nullptr;
  NqwUpdateMonitorFn NqwUpdateMonitor = nullptr;  // bound, not used
  // Handle from NqwCreate; 0 sends notices and balloons to the message box.
  intptr_t notice = 0;
  // The last bar shown without a caller's slot, kept so that the next one or Unbind can hide it.
  intptr_t global_bar = 0;
  // Turns null when the window is destroyed, so FallbackBox cannot pick a dead parent.
  QPointer<QWidget> main_window;
  HICON app_icon = nullptr;
};

// Built on first use and guarded by no lock: call it only on the GUI thread.
Binding& B() {
  static Binding binding;
  return binding;
}

// The result is a temporary; its c_str() lasts until the end of the library call it is passed to,
// and no longer.
std::string Gb(const std::string& utf8) {
  return compat::Utf8ToGb2312(utf8);
}

QString AppTitle() {
  const QString title = QGuiApplication::applicationDisplayName();
  return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

// Made on first need and cached, so a window icon set later is not picked up once a handle exists.
uintptr_t AppIcon() {
  Binding& b = B();
  if (b.app_icon == nullptr) b.app_icon = compat::IconHandle(QApplication::windowIcon());
  return reinterpret_cast<uintptr_t>(b.app_icon);
}

uintptr_t IconArg(HICON icon) {
  return icon != nullptr ? reinterpret_cast<uintptr_t>(icon) : AppIcon();
}

// Takes the first parent found: the owner's widget, the bound main window, the active window.
// exec() runs an event loop of its own, so a notice that ends here on the GUI thread returns only
// once the box is closed.
void FallbackBox(const std::string& text, HWND owner) {
  QWidget* parent = compat::WidgetFromHandle(owner);
  if (parent == nullptr) parent = B().main_window;
  if (parent == nullptr) parent = QApplication::activeWindow();
  QMessageBox box(QMessageBox::Information, AppTitle(), QString::fromStdString(text), QMessageBox::Ok, parent);
  TranslateStandardButtons(&box);
  box.exec();
}

// Hides the bar and destroys the notice object while their entries are still set, then resets the
// binding. The main window and the icon survive the reset, as the message box and later bindings
// still use them.
void Unbind() {
  Binding& b = B();
  if (b.global_bar != 0 && b.NqwHideMessageWnd != nullptr) b.NqwHideMessageWnd(b.global_bar);
  if (b.notice != 0 && b.NqwDestroy != nullptr) b.NqwDestroy(b.notice);
  QPointer<QWidget> main_window = b.main_window;
  HICON icon = b.app_icon;
  // The module stays mapped: widgets and timers it made may outlive the binding (a bar in a
  // caller's slot), and Qt keeps a clean-up routine of it until the application ends. Binding
  // again loads the same module (the loader counts it).
  static std::vector<std::unique_ptr<compat::Library>> retired;
  // Moved out first: assigning the empty Binding would otherwise destroy the Library object.
  if (b.library) retired.push_back(std::move(b.library));
  b = Binding{};
  b.main_window = main_window;
  b.app_icon = icon;
}

// Binding again starts with Unbind, so there is at most one notice object. When loading fails,
// main_window is already set and can still own the message boxes.
void Bind(HWND owner) {
  Binding& b = B();
  if (b.library) Unbind();
  b.main_window = compat::WidgetFromHandle(owner);
  b.library = compat::Library::Load(NoticeLibraryFileName);
  if (!b.library) b.library = compat::Library::Load(NoticeLibraryFileName);  // one more attempt
  if (!b.library) return;
  const compat::EntryBinding table[] = {
      {"NqwCreate", reinterpret_cast<void**>(&b.NqwCreate), false},
      {"NqwShow", reinterpret_cast<void**>(&b.NqwShow), false},
      {"NqwShowEx", reinterpret_cast<void**>(&b.NqwShowEx), false},
      {"NqwDestroy", reinterpret_cast<void**>(&b.NqwDestroy), false},
      {"NqwShowMessageWnd", reinterpret_cast<void**>(&b.NqwShowMessageWnd), false},
      {"NqwHideMessageWnd", reinterpret_cast<void**>(&b.NqwHideMessageWnd), false},
      {"NqwUpdateMonitor", reinterpret_cast<void**>(&b.NqwUpdateMonitor), false},
  };
  compat::BindEntries(*b.library, table, nullptr);
  // Without NqwShowEx no notice object is made, so balloons fall back to the box too, even if
  // NqwShow was found.
  if (b.NqwCreate != nullptr && b.NqwShowEx != nullptr) {
    HWND window = owner;
    if (window == nullptr && QApplication::activeWindow() != nullptr)
      window = compat::WidgetHandle(QApplication::activeWindow());
    b.notice = b.NqwCreate(window);
  }
}

// The balloon at a screen point (null: at the mouse), or the message box.
void Balloon(const std::string& text, const POINT* point, uintptr_t icon, int duration, HWND owner) {
  Binding& b = B();
  // A nonzero result counts as shown; a missing entry, no notice object or a zero result goes on
  // to the box.
  if (b.NqwShow != nullptr && b.notice != 0 && b.NqwShow(b.notice, Gb(text).c_str(), point, icon, duration) != 0)
    return;
  FallbackBox(text, owner);
}

// A null control, also one destroyed while the call was queued, gives the point (0, 0) and no
// owner.
void BalloonAtControl(const std::string& text, QWidget* control, int duration, bool builtin_icon) {
  POINT point{0, 0};
  HWND owner = nullptr;
  if (control != nullptr) {
    // A control of 100 x 20 with its corner at screen point (300, 200) gives (350, 210).
    const QPoint centre = control->mapToGlobal(QPoint(control->width() / 2, control->height() / 2));
    point = POINT{centre.x(), centre.y()};
    owner = compat::WidgetHandle(control->window());
  }
  Balloon(text, &point, builtin_icon ? kBuiltInTailTop : AppIcon(), duration, owner);
}

// A null slot means the global bar; a slot with a parent receives a new handle; a slot without a
// parent names the bar to hide. Without the show entry the routine returns early and leaves the
// slot untouched.
void MessageWnd(HWND parent, const std::string& text, intptr_t* slot, int duration, uintptr_t icon) {
  Binding& b = B();
  if (b.NqwShowMessageWnd == nullptr) return;
  if (slot == nullptr) {
    // Hidden before its handle is overwritten, after which nothing here could reach it.
    if (b.global_bar != 0 && b.NqwHideMessageWnd != nullptr) b.NqwHideMessageWnd(b.global_bar);
    b.global_bar = b.NqwShowMessageWnd(0, parent, Gb(text).c_str(), icon, duration);
  } else if (parent != nullptr) {
    *slot = b.NqwShowMessageWnd(0, parent, Gb(text).c_str(), icon, duration);
  } else if (b.NqwHideMessageWnd != nullptr) {
    b.NqwHideMessageWnd(*slot);
  }
}

}  // namespace

// Waits for the GUI thread, so NoticeLibraryBound called next sees the outcome.
void BindNoticeLibrary(int Mode, HWND OwnerWindow) {
  CallOnGui([=] {
    if (Mode == -1)
      Unbind();
    else
      Bind(OwnerWindow);
  });
}

bool NoticeLibraryBound() {
  return CallOnGui([] { return B().notice != 0; });
}

// The closure copies both strings, as it may run after the caller's own are gone.
void ShowNoticeEx(const std::string& Text, const std::string& Caption, bool Slide, HICON Icon, int Duration) {
  PostToGui([=] {
    Binding& b = B();
    if (b.NqwShowEx != nullptr && b.notice != 0) {
      if (b.NqwShowEx(b.notice, Gb(Text).c_str(), Gb(Caption).c_str(), IconArg(Icon), Slide ? -1 : 0, Duration) == 0)
        FallbackBox(Text, nullptr);
      return;
    }
    // Looked up for later calls; this one is a message box.
    if (b.library && b.NqwShowEx == nullptr) b.NqwShowEx = b.library->Entry<NqwShowExFn>("NqwShowEx");
    FallbackBox(Text, nullptr);
  });
}

void ShowNotice(const std::string& Text, HWND OwnerWindow) {
  PostToGui([=] { Balloon(Text, nullptr, AppIcon(), 5000, OwnerWindow); });
}

// The QPointer is made before queueing, so a control destroyed in the meantime arrives as null.
void ShowBalloonAtControl(const std::string& Text, QWidget* Control, int Duration) {
  QPointer<QWidget> control(Control);
  PostToGui([=] { BalloonAtControl(Text, control, Duration, true); });
}

void ShowBalloonOnControl(const std::string& Text, QWidget* Control, int Duration) {
  QPointer<QWidget> control(Control);
  PostToGui([=] { BalloonAtControl(Text, control, Duration, false); });
}

void ShowMessageBar(HWND ParentWindow, const std::string& Text, intptr_t* HandleSlot, int Duration) {
  auto work = [=] { MessageWnd(ParentWindow, Text, HandleSlot, Duration, AppIcon()); };
  // The closure holds the caller's raw slot pointer, which is sure to be valid only while the
  // caller waits.
  if (HandleSlot != nullptr)
    CallOnGui(work);  // the slot is written before the caller goes on
  else
    PostToGui(work);
}

// Differs from a message bar only in the icon argument: kToastKind in place of an icon handle.
void ShowMessageWindow(HWND ParentWindow, const std::string& Text, int Duration, intptr_t* HandleSlot) {
  auto work = [=] { MessageWnd(ParentWindow, Text, HandleSlot, Duration, kToastKind); };
  if (HandleSlot != nullptr)
    CallOnGui(work);
  else
    PostToGui(work);
}

// Layout 1 leaves a single button, the form's btnCancel captioned OK, which is why pressing OK
// gives 2.
int ShowPrompt(const std::string& Text, int Seconds, int /*Icon*/, int /*Monitor*/) {
  return CallOnGui([=] { return ShowTimedMessage(Text, AppTitle().toStdString(), Seconds, 1, 0, 0, 0); });
}

// With 10 seconds and DefaultButton 1 the count ends as a click on OK, result 1, so yes; with
// DefaultButton 2 it ends in 2, so no. Closing the box gives 0, also no.
int AskConfirmation(const std::string& Text, int Seconds, int DefaultButton, int Monitor) {
  return CallOnGui([=] {
    const int result = ShowTimedMessage(Text, TranslateText("Confirmation"), Seconds, 2, DefaultButton, 3, Monitor);
    return result == 1 ? kConfirmYes : kConfirmNo;
  });
}

std::string LoadDllString(const std::string& DllFileName, uint32_t Id) {
  constexpr size_t kMaxCharacters = 259;  // a buffer of 260 with its terminator
  auto lib = compat::Library::Load(DllFileName);
  if (!lib) return {};
  std::string text = compat::LoadStringResource(*lib, Id).value_or(std::string());
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes are skipped, so characters are counted rather than bytes and the
    // cut falls between two of them. With 300 ASCII letters the count reaches 260 at i = 259, and
    // the first 259 stay.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++chars > kMaxCharacters) {
      text.resize(i);
      break;
    }
  }
  return text;
}

}  // namespace corvel
