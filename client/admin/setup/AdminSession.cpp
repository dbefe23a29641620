/*
 * Keeps the state the administration pages share: the three login pointers and the text of the
 * last notice. The login queries read LoginUser anew on each call, so they follow a login or
 * log-out at once. AdminNotice, AdminMessage and AdminPrompt store the untranslated text before
 * they show anything, so LastAdminNotice gives the same text in each language.
 */
#include "client/admin/setup/AdminSession.h"

#include "client/core/LogCore.h"
#include "client/core/Translation.h"
#include "client/core/widgets/Notices.h"
#include "compat/qt/WidgetHandle.h"

namespace corvel {

TRoleMgr* RoleMgr = nullptr;
TUserMgr* UserMgr = nullptr;
TUser* LoginUser = nullptr;

namespace {
std::string last_notice;
}

TRole* LoginRole() {
  return LoginUser != nullptr ? LoginUser->Role : nullptr;
}

int LoginLevel() {
  return LoginUser != nullptr ? LoginUser->LEVEL : 255;
}

std::string LoginName() {
  return LoginUser != nullptr ? LoginUser->NAME : std::string();
}

// A user whose role is null is refused like no user at all, so callers need no null check.
bool LoginHasRight(int Group, int Item) {
  const TRole* role = LoginRole();
  return role != nullptr && role->HasRight(Group, Item);
}

void AdminNotice(const std::string& Text, QWidget* Control, TBalloonKind Kind, int Duration) {
  last_notice = Text;
  const std::string shown = TranslateText(Text);
  switch (Kind) {
    case TBalloonKind::OnControl:
      ShowBalloonOnControl(shown, Control, Duration);
      break;
    case TBalloonKind::AtControl:
      ShowBalloonAtControl(shown, Control, Duration);
      break;
    case TBalloonKind::AtMouse:
      // Here Control only supplies the owner window, so it may be null, and Duration has no
      // effect.
      ShowNotice(shown, Control != nullptr ? compat::WidgetHandle(Control->window()) : nullptr);
      break;
  }
}

void AdminMessage(const std::string& Text, QWidget* Window) {
  last_notice = Text;
  ShowMessageWindow(Window != nullptr ? compat::WidgetHandle(Window) : nullptr, Text, 3000, nullptr);
}

void AdminPrompt(const std::string& Text, int Seconds) {
  last_notice = Text;
  ShowPrompt(TranslateText(Text), Seconds);
}

const std::string& LastAdminNotice() {
  return last_notice;
}

void ClearAdminNotice() {
  last_notice.clear();
}

void WriteAdminLog(const std::string& Text) {
  // Without an open operation log the entry is dropped silently.
  if (OperationLog != nullptr) WriteOperationLog(OperationLog, 9, Text, LoginName(), 0);
}

}  // namespace corvel
