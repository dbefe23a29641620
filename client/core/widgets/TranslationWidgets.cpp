/*
 * Rewrites the texts, fonts and colours of an already built widget tree in place. LocalizeControl
 * treats the widget it is given and then its child widgets: ControlClassName gives a child its
 * control class, TranslateChild picks the treatment by that name, and containers are entered by
 * recursion. Popup menus and the fitting of captions come last, once the new texts are set.
 * LocalizeControl reads CurrentLanguage, so UseLanguage has to run before it. No source text is
 * kept here: a second walk looks up what the first one wrote.
 */
#include "client/core/widgets/TranslationWidgets.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QTranslator>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>
#include <cctype>
#include <map>

#include "client/controls/KvCalendar.h"
#include "client/controls/KvStdCtrls.h"
#include "client/core/Translation.h"
#include "client/core/chinese.h"
#include "client/core/widgets/CaptionFit.h"

#include "compat/ascii.h"

namespace corvel {
namespace {

QString Tr(const QString& text) {
  return QString::fromStdString(TranslateText(text.toStdString()));
}

// Skin colours hold red in the lowest byte: 0xF0CAA6 gives red 0xA6, green 0xCA and blue 0xF0.
// Bits above the third byte are dropped.
QColor WinColor(uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

int TagOf(const QWidget* w) {
  QVariant tag = w->property("Tag");
  return tag.isValid() ? tag.toInt() : 0;
}

std::string Upper(const std::string& s) {
  return compat::AsciiUpper(s);
}

}  // namespace

// The first match wins: the name a widget gives itself, the two control types, a class name
// starting with T and a capital, the tree with headers, then the table. The casts also catch
// derived classes, while the table compares exact names, so a QPushButton subclass with its own
// Q_OBJECT and no T name yields an empty string unless it sets vclClass. TranslateChild passes
// over an empty name.
std::string ControlClassName(const QWidget* w) {
  QVariant named = w->property("vclClass");
  if (named.isValid()) return Upper(named.toString().toStdString());
  if (dynamic_cast<const TImgBtn*>(w) != nullptr) return "TIMGBTN";
  if (dynamic_cast<const TKvLabel*>(w) != nullptr) return "TKVLABEL";
  std::string qt = w->metaObject()->className();
  // The client's own controls carry their own names (TImgBtn, TKvLabel, TChannel...).
  if (qt.size() > 1 && qt[0] == 'T' && std::isupper(static_cast<unsigned char>(qt[1]))) return Upper(qt);
  static const std::map<std::string, std::string> kQtClasses = {
      {"QPushButton", "TBUTTON"},
      {"QComboBox", "TCOMBOBOX"},
      {"QListWidget", "TLISTBOX"},
      {"QLabel", "TLABEL"},
      {"QToolBar", "TTOOLBAR"},
      {"QTabWidget", "TPAGECONTROL"},
      {"QToolButton", "TSPEEDBUTTON"},
      {"QTableWidget", "TLISTVIEW"},
      {"QGroupBox", "TGROUPBOX"},
      {"QCheckBox", "TCHECKBOX"},
      {"QFrame", "TPANEL"},
      {"QWidget", "TPANEL"},
      {"QScrollArea", "TSCROLLBOX"},
      // The containers Qt puts between a form and its controls: the sheets of a page whose tabs
      // are buttons of its own, and the two sides of a splitter. They hold controls as panels do.
      {"QStackedWidget", "TPANEL"},
      {"QSplitter", "TPANEL"},
      {"QLineEdit", "TEDIT"},
      {"QTreeWidget", "TTREEVIEW"},
  };
  // A tree widget that shows its column headers is the report list of the forms (TListView).
  if (const auto* tree = qobject_cast<const QTreeWidget*>(w); tree != nullptr && !tree->isHeaderHidden())
    return "TLISTVIEW";
  auto it = kQtClasses.find(qt);
  return it == kQtClasses.end() ? std::string() : it->second;
}

namespace {

// The caption of a control: a Q_PROPERTY "Caption" of the client's own controls, else Qt's text.
const char* CaptionProperty(const QWidget* w) {
  // A declared Caption wins over an inherited text property, and QGroupBox keeps its caption in
  // title. Null makes TranslateCaption leave the widget alone.
  const QMetaObject* meta = w->metaObject();
  if (meta->indexOfProperty("Caption") >= 0) return "Caption";
  if (qobject_cast<const QGroupBox*>(w) != nullptr) return "title";
  if (meta->indexOfProperty("text") >= 0) return "text";
  return nullptr;
}

void TranslateCaption(QWidget* w) {
  // The picture button repaints its caption through its own setter.
  if (auto* button = dynamic_cast<TImgBtn*>(w)) {
    button->SetCaption(Tr(button->Caption()));
    return;
  }
  if (auto* label = dynamic_cast<TKvLabel*>(w)) {
    label->SetCaption(Tr(label->Caption()));
    return;
  }
  if (const char* name = CaptionProperty(w)) w->setProperty(name, Tr(w->property(name).toString()));
}

void TranslateHint(QWidget* w) {
  if (!w->toolTip().isEmpty()) w->setToolTip(Tr(w->toolTip()));
}

void SetFace(QWidget* w) {
  QFont font = w->font();
  font.setFamily(QString::fromStdString(SkinFontName));
  w->setFont(font);
}

// Both roles are set because Qt draws labels with WindowText and push buttons with ButtonText, so
// one helper serves both.
void SetColour(QWidget* w, uint32_t colour) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::WindowText, WinColor(colour));
  palette.setColor(QPalette::ButtonText, WinColor(colour));
  w->setPalette(palette);
}

void TranslateListItems(QWidget* w) {
  if (auto* list = qobject_cast<QListWidget*>(w)) {
    for (int i = 0; i < list->count(); ++i) list->item(i)->setText(Tr(list->item(i)->text()));
  }
}

// A widget can name its own class, so the casts inside the branches check the real Qt type before
// items are touched. Names without a branch, such as TEDIT and TTREEVIEW, are left as they are.
void TranslateChild(QWidget* child, const std::string& cls, bool english) {
  if (cls == "TBUTTON" || cls == "TBITBTN" || cls == "TRZBMPBUTTON" || cls == "TIMGBTN") {
    SetFace(child);
    SetColour(child, SkinFontColor);
    TranslateCaption(child);
    TranslateHint(child);
  } else if (cls == "TCOMBOBOX") {
    SetFace(child);
    if (auto* combo = qobject_cast<QComboBox*>(child)) {
      int selected = combo->currentIndex();
      for (int i = 0; i < combo->count(); ++i) combo->setItemText(i, Tr(combo->itemText(i)));
      combo->setCurrentIndex(selected);
    }
  } else if (cls == "TLISTBOX" || cls == "TCHECKLISTBOX") {
    SetFace(child);
    TranslateListItems(child);
  } else if (cls == "TLABEL" || cls == "TKVLABEL") {
    SetFace(child);
    // Tag 9999 holds back the colour alone; the font face and the caption still change.
    if (TagOf(child) != 9999) SetColour(child, cls == "TLABEL" ? SkinFontColor : SkinLabelColor);
    TranslateCaption(child);
  } else if (cls == "TTOOLBAR") {
    SetColour(child, SkinFontColor);
    for (QAction* action : child->actions()) {
      action->setText(Tr(action->text()));
      action->setToolTip(Tr(action->toolTip()));
    }
  } else if (cls == "TPAGECONTROL") {
    SetFace(child);
    if (auto* tabs = qobject_cast<QTabWidget*>(child)) {
      for (int i = 0; i < tabs->count(); ++i) {
        tabs->setTabText(i, Tr(tabs->tabText(i)));
        // Qt keeps the pages in an inner stacked widget, and LocalizeControl does not recurse into
        // a TPAGECONTROL. Without this call the controls on the pages would keep their old texts.
        LocalizeControl(tabs->widget(i));
      }
    }
  } else if (cls == "TSPEEDBUTTON") {
    SetFace(child);
    TranslateHint(child);
  } else if (cls == "TLISTVIEW") {
    SetFace(child);
    if (auto* table = qobject_cast<QTableWidget*>(child)) {
      for (int i = 0; i < table->columnCount(); ++i) {
        // Only the headers are translated, not the cells. A column whose header item was never set
        // gives null.
        if (QTableWidgetItem* h = table->horizontalHeaderItem(i)) h->setText(Tr(h->text()));
      }
    } else if (auto* tree = qobject_cast<QTreeWidget*>(child)) {
      for (int i = 0; i < tree->columnCount(); ++i) tree->headerItem()->setText(i, Tr(tree->headerItem()->text(i)));
    }
  } else if (cls == "TGROUPBOX") {
    SetFace(child);
    SetColour(child, SkinFontColor);
    if (!english) TranslateCaption(child);
  } else if (cls == "TCHECKBOX") {
    SetFace(child);
    SetColour(child, SkinFontColor);
    TranslateCaption(child);
  } else if (cls == "TRADIOGROUP") {
    SetFace(child);
    SetColour(child, SkinFontColor);
    // The radio buttons must be direct children of the group. They are handled here because
    // ControlClassName has no table entry for QRadioButton, so the general walk would pass them
    // over.
    for (QRadioButton* item : child->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
      item->setText(Tr(item->text()));
    }
    TranslateCaption(child);
  }
}

}  // namespace

// Null does nothing. The given widget itself receives at most a title, a font or a group caption;
// TranslateChild is applied to children, so a single button passed in directly keeps its text.
void LocalizeControl(QWidget* control) {
  if (control == nullptr) return;
  const bool english = CurrentLanguage == "eng";
  const std::string cls = ControlClassName(control);
  if (control->isWindow()) {
    control->setWindowTitle(Tr(control->windowTitle()));
    QFont font = control->font();
    font.setFamily(QString::fromStdString(SkinFontName));
    if (english) font.setPointSize(9);
    control->setFont(font);
  } else if (cls == "TPANEL" || cls == "TCOOLBAR") {
    SetFace(control);
  }
  if (qobject_cast<QGroupBox*>(control) != nullptr) {
    SetFace(control);
    SetColour(control, SkinFontColor);
    if (!english) TranslateCaption(control);
  }
  for (QObject* object : control->children()) {
    auto* child = qobject_cast<QWidget*>(object);
    // Child windows are left out: a dialog needs a call of its own, and popup menus have their
    // turn in the second loop.
    if (child == nullptr || child->isWindow()) continue;
    // The return also skips FitCaptions for this container. "Later" follows children(), which is
    // creation order unless raise() or lower() has moved a widget.
    if (TagOf(child) == -1) return;  // this child, the later ones and the popup menus keep their texts
    const std::string child_cls = ControlClassName(child);
    TranslateChild(child, child_cls, english);
    // Tab widgets and radio groups are not in this list, since TranslateChild has already dealt
    // with their contents.
    if (child_cls == "TGROUPBOX" || child_cls == "TPANEL" || child_cls == "TCOOLBAR" || child_cls == "TSCROLLBOX" ||
        child_cls == "TTOOLBAR") {
      LocalizeControl(child);
    }
  }
  for (QObject* object : control->children()) {
    if (auto* menu = qobject_cast<QMenu*>(object)) {
      for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) action->setText(Tr(action->text()));
      }
    }
  }
  // The texts are final in this font now: no caption the form placed by hand is cut.
  FitCaptions(control);
}

// The buttons must be in the box before the call; one it lacks gives null and is skipped. The
// lookup starts from these English words and not from the button's present text, so repeating the
// call in one language changes nothing.
void TranslateStandardButtons(QMessageBox* box) {
  static const std::pair<QMessageBox::StandardButton, const char*> kButtons[] = {
      {QMessageBox::Ok, "OK"}, {QMessageBox::Cancel, "Cancel"}, {QMessageBox::Yes, "Yes"}, {QMessageBox::No, "No"}};
  for (const auto& [which, text] : kButtons) {
    if (QAbstractButton* button = box->button(which)) button->setText(Tr(QString::fromLatin1(text)));
  }
}

void UseLanguage(const std::string& code) {
  CurrentLanguage = code;
  // Qt's own texts (its file dialogs, an edit's menu) from its translations of the language;
  // where it has none (English, Vietnamese), they stay as Qt writes them, in English.
  static QTranslator* qt_texts = nullptr;
  // installTranslator does not take ownership, so the former translator is removed and deleted
  // here. Otherwise its texts would stay active after a change of language.
  if (qt_texts != nullptr) {
    QCoreApplication::removeTranslator(qt_texts);
    delete qt_texts;
    qt_texts = nullptr;
  }
  const char* qt_name = code == "chs" ? "qtbase_zh_CN" : code == "cht" ? "qtbase_zh_TW" : nullptr;
  // Without an application object nothing is installed, so a call made before it exists leaves
  // Qt's own texts in English even for Chinese.
  if (qt_name != nullptr && QCoreApplication::instance() != nullptr) {
    auto* texts = new QTranslator;
    if (texts->load(QString::fromLatin1(qt_name), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QCoreApplication::installTranslator(texts);
      qt_texts = texts;
    } else {
      delete texts;
    }
  }
  // The calendars' Chinese words (the lunar calendar's names, festivals and eras) are data
  // written in the simplified script; a Traditional Chinese client shows them converted.
  if (code == "cht") {
    TKvCalendar::SetChineseScript(
        [](const QString& text) { return QString::fromStdString(ToTraditionalChinese(text.toStdString())); });
  } else {
    TKvCalendar::SetChineseScript({});
  }
  // A code other than these three, "eng" included, gives the United States locale. The default
  // reaches only QLocale objects constructed without arguments from here on.
  if (code == "chs")
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
  else if (code == "cht")
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
  else if (code == "vi")
    QLocale::setDefault(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
  else
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace corvel
