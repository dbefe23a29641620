#include "client/core/Translation.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>
#include <cctype>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "client/controls/KvStdCtrls.h"
#include "client/core/XmlDataFile.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"
#include "compat/paths.h"

namespace corvel {

std::string CurrentLanguage = "eng";
std::string SkinFontName = "宋体";
uint32_t SkinFontColor = 0;
uint32_t SkinLabelColor = 0x00FF0000;

namespace {

std::mutex g_table_lock;
std::vector<std::pair<std::string, std::string>> g_table;  // guarded by g_table_lock; file order
std::unordered_map<std::string, size_t> g_index;           // guarded by g_table_lock; folded key -> first line
std::filesystem::path g_folder;                            // guarded by g_table_lock; empty = program folder

std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string LanguageFileName(const std::string& code) {
  if (code == "eng") return "langeng.ini";
  if (code == "chs") return "langchs.ini";
  if (code == "vi") return "langvi.ini";
  return "langcht.ini";
}

// The [string] section of an INI text, in file order.
void ParseStrings(const std::string& text) {
  bool in_section = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      in_section = close != std::string_view::npos && SameName(Trim(line.substr(1, close - 1)), "string");
      continue;
    }
    size_t eq = line.find('=');
    if (!in_section || eq == std::string_view::npos) continue;
    std::string key(Trim(line.substr(0, eq)));
    g_table.emplace_back(key, std::string(Trim(line.substr(eq + 1))));
    g_index.emplace(Fold(key), g_table.size() - 1);  // keeps the first line of a key
  }
}

void LoadTable(const std::filesystem::path& file) {
  std::string bytes;
  if (!compat::ReadWholeFile(file, &bytes)) return;
  static const std::string kBom = "\xEF\xBB\xBF";
  if (bytes.rfind(kBom, 0) == 0) {
    ParseStrings(bytes.substr(kBom.size()));
  } else {
    ParseStrings(compat::Gb2312ToUtf8(bytes));
  }
}

QString Tr(const QString& text) {
  return QString::fromStdString(TranslateText(text.toStdString()));
}

QColor WinColor(uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

int TagOf(const QWidget* w) {
  QVariant tag = w->property("Tag");
  return tag.isValid() ? tag.toInt() : 0;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string ControlClassName(const QWidget* w) {
  QVariant named = w->property("vclClass");
  if (named.isValid()) return Upper(named.toString().toStdString());
  if (dynamic_cast<const TImgBtn*>(w) != nullptr) return "TIMGBTN";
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
      {"QLineEdit", "TEDIT"},
      {"QTreeWidget", "TTREEVIEW"},
  };
  auto it = kQtClasses.find(qt);
  return it == kQtClasses.end() ? std::string() : it->second;
}

namespace {

// The caption of a control: a Q_PROPERTY "Caption" of the client's own controls, else Qt's text.
const char* CaptionProperty(const QWidget* w) {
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
    for (QRadioButton* item : child->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
      item->setText(Tr(item->text()));
    }
    TranslateCaption(child);
  }
}

}  // namespace

std::string GetLanguageCode(int index) {
  switch (index) {
    case 1:
      return "cht";
    case 2:
      return "eng";
    case 3:
      return "vi";
    default:
      return "chs";
  }
}

std::filesystem::path LanguageFolder() {
  std::lock_guard<std::mutex> hold(g_table_lock);
  return g_folder.empty() ? compat::ProgramDir() : g_folder;
}

void SetLanguageFolder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> hold(g_table_lock);
  g_folder = folder;
}

void ResetTranslationTable() {
  std::lock_guard<std::mutex> hold(g_table_lock);
  g_table.clear();
  g_index.clear();
}

std::string TranslateText(const std::string& text) {
  std::filesystem::path file = LanguageFolder() / LanguageFileName(CurrentLanguage);
  std::error_code ec;
  if (text.empty() || !std::filesystem::exists(file, ec)) return text;
  std::lock_guard<std::mutex> hold(g_table_lock);
  if (g_table.empty()) LoadTable(file);  // an empty section is read again next time
  auto it = g_index.find(Fold(text));
  if (it == g_index.end() || g_table[it->second].second.empty()) return text;
  return g_table[it->second].second;
}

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
    if (child == nullptr || child->isWindow()) continue;
    if (TagOf(child) == -1) return;  // this child, the later ones and the popup menus keep their texts
    const std::string child_cls = ControlClassName(child);
    TranslateChild(child, child_cls, english);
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
}

}  // namespace corvel
