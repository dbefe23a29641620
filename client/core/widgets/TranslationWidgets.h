#pragma once
// The widget half of Translation.h: LocalizeControl walks a window or container of Qt widgets and
// translates the texts of its controls in place (TranslateText), giving them the skin's font face
// and colours (SkinFontName, SkinFontColor, SkinLabelColor). Main (GUI) thread.
//
// Widgets are matched to the control classes of the client's forms by class: the client's own
// controls by their class (TImgBtn, TKvLabel; those with Q_OBJECT by their class name), Qt's by the
// table in TranslationWidgets.cpp (QPushButton is a "TButton", QLabel a "TLabel", QTabWidget a
// "TPageControl", a QTreeWidget that shows its header a "TListView", plain QWidget and QFrame
// containers, QStackedWidget and QSplitter are "TPanel"s, ...). A widget may name its
// class itself with the property "vclClass" (a QGroupBox of radio buttons: "TRadioGroup"). The
// property "Tag" (integer) plays the part of the control's Tag: -1 ends the walk of its parent at
// that child, 9999 keeps a label's own colour.

#include <string>

class QMessageBox;
class QWidget;

namespace corvel {

void LocalizeControl(QWidget* control);

// The standard buttons of a message box (OK, Cancel, Yes, No) read in the chosen language: Qt
// writes its own in English.
void TranslateStandardButtons(QMessageBox* box);

// Start-up's choice of the language: CurrentLanguage becomes code, and the process's default
// locale follows it, so that Qt's own texts (calendars, dates) and the plug-ins' dialogs, which
// take their language from the locale, speak it too; Qt's own texts (its file dialogs, an edit's
// menu) come from Qt's translations of the language where it has them (both Chinese); in
// Traditional Chinese the month calendars (TKvCalendar) show their Chinese words converted.
void UseLanguage(const std::string& code);

// The control class (upper case, "TBUTTON") that a widget plays on the client's forms; empty
// for widgets that have none.
std::string ControlClassName(const QWidget* widget);

}  // namespace corvel
