#pragma once
// The texts of a window that are not in the language it speaks, for the GUI tests of each
// language's interface: every visible widget's text, title, tooltip and accessible name, its
// actions, the tabs of its tab bars, and every item and header of its item views and combo boxes.
// Each line names the widget ("objectName (class): text"). ChineseTexts finds a Chinese character
// (CJK ideographs, CJK punctuation, full-width forms), for the English interface; ForeignTexts
// takes the rule of another language. Texts that only hold one of the allowed names (devices,
// cameras) pass.

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMetaProperty>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QString>
#include <QTabBar>
#include <QTextItem>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace corvel::test {

inline bool HasChinese(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0x3000 && u <= 0x303F) ||
        (u >= 0xFF00 && u <= 0xFFEF))
      return true;
  }
  return false;
}

// The texts a widget paints itself (its own drawText calls, which no property holds): the widget
// rendered onto a device that only records them.
class PaintedTexts : public QPaintDevice {
 public:
  explicit PaintedTexts(QSize size) : size_(size) {}
  static std::vector<QString> Of(QWidget* widget) {
    PaintedTexts device(widget->size());
    widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    return device.engine_.texts;
  }
  QPaintEngine* paintEngine() const override { return &engine_; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      default:
        return 1;
    }
  }

 private:
  struct Engine : QPaintEngine {
    Engine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.push_back(item.text()); }
    Type type() const override { return User; }
    std::vector<QString> texts;
  };
  QSize size_;
  mutable Engine engine_;
};

// A word of Latin letters that holds a small letter ("Save", "demo-nvr"'s "demo"): a Chinese
// interface shows none but the ones in known (terms kept in Latin letters, such as "Kbps").
// Single letters and words of capitals only (TCP, PTZ, IP) are part of Chinese texts too.
inline bool HasLatinWord(const QString& text, const std::vector<QString>& known = {}) {
  QString word;
  auto ends = [&] {
    const bool small = std::any_of(word.begin(), word.end(), [](QChar c) { return c.isLower(); });
    const bool found = word.size() > 1 && small && std::find(known.begin(), known.end(), word) == known.end();
    word.clear();
    return found;
  };
  for (const QChar c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word += c;
    } else if (ends()) {
      return true;
    }
  }
  return ends();
}

using ForeignRule = std::function<bool(const QString&)>;

class ForeignTexts {
 public:
  ForeignTexts(ForeignRule foreign, std::vector<QString> allowed)
      : foreign_(std::move(foreign)), allowed_(std::move(allowed)) {}

  // Walks the window and every visible widget under it.
  void Collect(QWidget* window) {
    Widget(window, window);
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (w->isVisibleTo(window) || w->isWindow()) Widget(w, window);
    }
  }
  void Add(const QString& where, const QString& text) {
    QString rest = text;
    for (const QString& name : allowed_) rest.remove(name);
    if (foreign_(rest)) found_.insert((where + ": " + text).toStdString());
  }
  // Every item of a menu (shown or not: it opens on a click), at every depth.
  void CollectMenu(QMenu* menu, int depth = 0) {
    if (depth > 4) return;
    const QString where = menu->objectName() + " (menu)";
    Add(where + " title", menu->title());
    for (QAction* a : menu->actions()) {
      Add(where + " item", a->text());
      Add(where + " item tip", a->toolTip());
      if (a->menu() != nullptr) CollectMenu(a->menu(), depth + 1);
    }
  }
  // What the widget paints, with its children.
  void CollectPainted(QWidget* widget) {
    const QString where = widget->objectName() + " (" + widget->metaObject()->className() + ") painted";
    for (const QString& text : PaintedTexts::Of(widget)) Add(where, text);
  }
  const std::set<std::string>& Found() const { return found_; }
  std::string Report() const {
    std::string out;
    for (const std::string& line : found_) out += line + "\n";
    return out;
  }

 private:
  void Widget(QWidget* w, QWidget* window) {
    if (w != window && w->isWindow() && !w->isVisible()) return;
    const QString where = w->objectName() + " (" + w->metaObject()->className() + ")";
    for (const char* name : {"text", "title", "Caption", "windowTitle", "toolTip", "placeholderText", "accessibleName",
                             "accessibleDescription", "Hint"}) {
      const QVariant v = w->property(name);
      // Accessible names that only repeat the object's name serve the desktop tests' tools.
      if (v.canConvert<QString>() && v.toString() != w->objectName()) Add(where + "." + name, v.toString());
    }
    for (QAction* a : w->actions()) {
      Add(where + " action", a->text());
      Add(where + " action tip", a->toolTip());
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      for (int i = 0; i < combo->count(); ++i) Add(where + " item", combo->itemText(i));
    }
    if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) {
        Add(where + " tab", tabs->tabText(i));
        Add(where + " tab tip", tabs->tabToolTip(i));
      }
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) Model(where, view->model());
  }
  // Items and headers, bounded (a long list shows its first rows).
  void Model(const QString& where, const QAbstractItemModel* model, const QModelIndex& parent = {}, int depth = 0) {
    if (model == nullptr || depth > 3) return;
    const int rows = std::min(model->rowCount(parent), 200);
    const int columns = std::min(model->columnCount(parent), 50);
    if (!parent.isValid()) {
      for (int c = 0; c < columns; ++c) Add(where + " header", model->headerData(c, Qt::Horizontal).toString());
      for (int r = 0; r < rows; ++r) Add(where + " row header", model->headerData(r, Qt::Vertical).toString());
    }
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        const QModelIndex i = model->index(r, c, parent);
        Add(where + " item", i.data(Qt::DisplayRole).toString());
        Add(where + " item tip", i.data(Qt::ToolTipRole).toString());
        if (c == 0) Model(where, model, i, depth + 1);
      }
    }
  }

  ForeignRule foreign_;
  std::vector<QString> allowed_;
  std::set<std::string> found_;
};

class ChineseTexts : public ForeignTexts {
 public:
  explicit ChineseTexts(std::vector<QString> allowed = {}) : ForeignTexts(HasChinese, std::move(allowed)) {}
};

}  // namespace corvel::test
