#pragma once
// What the administration pages share of the running client: the role and user managers, the
// logged-in user, and the one way the pages tell the operator about a refused or failed action.
// The main window sets the three pointers after the login and clears them at log-out; it owns
// the objects. GUI thread only.

#include <QWidget>
#include <string>

#include "client/core/UserRole.h"

namespace corvel {

extern TRoleMgr* RoleMgr;
extern TUserMgr* UserMgr;
extern TUser* LoginUser;

// The logged-in user's role, or null without a user (or a user whose role is missing).
TRole* LoginRole();
// The logged-in user's LEVEL; 255 (the lowest rank) without a user.
int LoginLevel();
std::string LoginName();
// TRole::HasRight of the logged-in user's role; false without one.
bool LoginHasRight(int Group, int Item);

// How a notice points at its control.
enum class TBalloonKind { OnControl, AtControl, AtMouse };
// Shows TranslateText(Text) as a balloon at Control (or at the mouse) for Duration ms and keeps
// the untranslated text as the last notice of the pages (a test reads it, a person sees the
// balloon).
void AdminNotice(const std::string& Text, QWidget* Control, TBalloonKind Kind = TBalloonKind::OnControl,
                 int Duration = 5000);
const std::string& LastAdminNotice();
// The message window over Window for 3000 ms (ShowMessageWindow); Text is shown as given and
// kept as the last notice.
void AdminMessage(const std::string& Text, QWidget* Window);
// The timed prompt (ShowPrompt) with TranslateText(Text), kept as the last notice.
void AdminPrompt(const std::string& Text, int Seconds);
void ClearAdminNotice();

// WriteOperationLog of the administration: sub type 9, level 0, the logged-in user's name.
void WriteAdminLog(const std::string& Text);

}  // namespace corvel
