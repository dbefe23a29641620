// Tab 9: channel names (block 31); on a device of one analogue channel and no digital one, the
// first name also goes to the device as a 24-row dot-matrix title (block 93).
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "plugins/marlin/config/ChannelTitle.h"
#include "plugins/marlin/config/ConfigPages.h"
#include "plugins/marlin/config/DisplayDialogs.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

// Channel names live in one 4096-byte block of 64-byte slots, and the tab page and the dialog edit
// it through the same free functions. LayoutNameRows builds or refreshes the edits from the block,
// CollectNameRows copies them back, and SaveNames sends the block. The edits are found again by
// object name, which carries the channel index. For a device with a title, SaveNames also has
// BuildTitleMatrix draw the first name, one Render call or more per character.
constexpr int kCanvasRows = 24;
constexpr int kCanvasBytes = 256;
constexpr int kNames = 64;
constexpr size_t kNameSlot = 64;

struct Glyph {
  int width = 0, height = 0;  // of the ink, in pixels (0: no bitmap)
  // Doubled like the ink size, and set even when there is no ink, so that blanks can still take up
  // room.
  int advance = 0;
  std::vector<uint8_t> rows;  // height rows of (width + 7) / 8 bytes, leftmost pixel in the MSB
};

// One character at twice the font's height, as its ink box.
Glyph Render(char c, int h) {
  QFont font(QString::fromUtf8("宋体 "));
  font.setPixelSize(h);
  font.setWeight(QFont::Normal);
  font.setStyleStrategy(QFont::NoAntialias);
  const QFontMetrics metrics(font);
  Glyph g;
  const QChar ch = QChar::fromLatin1(c);
  g.advance = metrics.horizontalAdvance(ch) * 2;
  const QRect box = metrics.boundingRect(ch);
  if (box.isEmpty()) return g;
  // Twice the box plus a margin of 4 pixels on each side: a box of 6 by 9 gives 20 by 26.
  QImage image(box.width() * 2 + 8, box.height() * 2 + 8, QImage::Format_Grayscale8);
  image.fill(0);
  {
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::white);
    p.scale(2, 2);
    // Taking off the box's origin puts its corner at (2, 2), pixel (4, 4) once scaled, wherever
    // the font places the character around its baseline.
    p.drawText(QPoint(2 - box.x(), 2 - box.y()), QString(ch));
  }
  // The bounds start inverted, so the first ink pixel sets all four; right stays -1 when there is
  // none.
  int left = image.width(), right = -1, top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).value() >= 128) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0) return g;
  g.width = right - left + 1;
  g.height = bottom - top + 1;
  // Ten pixels of width take 2 bytes; the pixel at x = 9 is then bit 0x40 of byte 1.
  const int stride = (g.width + 7) / 8;
  g.rows.assign(static_cast<size_t>(stride * g.height), 0);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      if (image.pixelColor(left + x, top + y).value() >= 128)
        g.rows[static_cast<size_t>(y * stride + x / 8)] |= static_cast<uint8_t>(0x80u >> (x % 8));
  return g;
}

}  // namespace

// Sets the characters side by side on a canvas of 24 rows by 256 bytes, then cuts it to the width
// used. The pen x counts bytes, not pixels, so each character starts on a byte boundary and its
// rows can be copied without shifting bits. What goes past byte 256 is clipped.
Block BuildTitleMatrix(const std::string& name, int* bytes_per_row) {
  std::vector<uint8_t> canvas(kCanvasRows * kCanvasBytes, 0);
  int x = 0;
  const Glyph blank = Render(' ', 12);
  for (size_t i = 0; i < name.size() && name[i] != 0 && x < kCanvasBytes; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c & 0x80) {
      // Steps over the second byte too; if the name ends after the first byte, the loop simply
      // ends.
      ++i;  // a double-byte character leaves nothing
      continue;
    }
    // The size is found by trial: from 12 down until the doubled ink fits the 24 rows, as a taller
    // glyph would make top negative.
    int h = 12;
    Glyph g = Render(static_cast<char>(c), h);
    while (g.height > kCanvasRows && h > 1) g = Render(static_cast<char>(c), --h);
    if (g.height == 0) {
      // A tab is four spaces wide, and other characters without ink count as one space. With a
      // space of 12 pixels that is 6 bytes for a tab and 2 for the rest.
      const int advance = c == ' ' ? blank.advance : c == '\t' ? blank.advance * 4 : blank.advance;
      x += (advance + 7) / 8;
      continue;
    }
    const int stride = (g.width + 7) / 8;
    const int top = (kCanvasRows - g.height) / 2;
    for (int y = 0; y < g.height; ++y)
      for (int b = 0; b < stride && x + b < kCanvasBytes; ++b)
        canvas[static_cast<size_t>((top + y) * kCanvasBytes + x + b)] = g.rows[static_cast<size_t>(y * stride + b)];
    x += stride;
  }
  // Five bytes used become rows of 8. With nothing drawn or spaced r is 0 and the matrix is empty.
  const int r = std::min((x + 3) / 4 * 4, kCanvasBytes);
  Block matrix(static_cast<size_t>(r * kCanvasRows), 0);
  for (int y = 0; y < kCanvasRows; ++y) std::copy_n(canvas.begin() + y * kCanvasBytes, r, matrix.begin() + y * r);
  if (bytes_per_row) *bytes_per_row = r;
  return matrix;
}

// Three names to a line: k = 4 lands in the second column of the second line, at (224, 30). Rows
// that already exist only get new text, and rows beyond count are not removed, so callers whose
// count may change delete the rows first.
void LayoutNameRows(QWidget* page, int count, const Block& names) {
  const QRect label = Ctl(page, 1558)->geometry().adjusted(10, 0, 40, 0);
  const QRect edit = Ctl(page, 1048)->geometry().adjusted(40, 0, 100, 0);
  for (int k = 0; k < std::clamp(count, 0, kNames); ++k) {
    const QPoint step((k % 3) * 224, (k / 3) * 30);
    auto* e = page->findChild<QLineEdit*>(QString("name.%1").arg(k), Qt::FindDirectChildrenOnly);
    if (!e) {
      auto* l =
          AddLabel(page, -1, Tr("ConfigManage.CAM").toStdString() + std::to_string(k + 1), label.translated(step));
      l->setObjectName(QString("cam.%1").arg(k));
      l->show();
      e = AddEdit(page, -1, edit.translated(step));
      e->setObjectName(QString("name.%1").arg(k));
      e->setMaxLength(8);
      e->show();
    }
    e->setText(GetText(names, static_cast<size_t>(k) * kNameSlot, kNameSlot));
  }
}

// A slot without an edit keeps the bytes it was read with, so names beyond the shown channels go
// back to the device unchanged.
void CollectNameRows(QWidget* page, Block& names) {
  for (int k = 0; k < kNames; ++k)
    if (auto* e = page->findChild<QLineEdit*>(QString("name.%1").arg(k), Qt::FindDirectChildrenOnly))
      PutText(names, static_cast<size_t>(k) * kNameSlot, kNameSlot, e->text());
}

// findChildren returns a list of its own and only siblings are in it, so deleting one widget
// neither disturbs the loop nor destroys a later entry.
void DeleteNameRows(QWidget* page) {
  for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->objectName().startsWith("name.") || w->objectName().startsWith("cam.")) delete w;
}

void SaveNames(CRemoteConfigDlg* shell, const Block& names) {
  const LONG login = shell->LoginId();
  if (login <= 0 || names.size() != 4096) return;
  const bool title = shell->VideoChannels() == 1 && shell->DigitalChannels() == 0;
  Block matrix;
  if (title) {
    const char* first = reinterpret_cast<const char*>(names.data());
    // A name that fills its slot has no NUL, so the search for one stops at 64 bytes.
    matrix = BuildTitleMatrix(std::string(first, strnlen(first, kNameSlot)), nullptr);
  }
  LONG r = 0;
  shell->Exchange([&] {
    r = NetSdkSetConfig(login, 31, -1, names.data(), 4096, kExchangeWait);
    // The title's answer is not examined: the names are what the save reports.
    if (r != 0 && title) {
      // data() of an empty matrix may be null; this byte gives the call a real address to go with
      // the length 0.
      static const uint8_t kNone = 0;
      NetSdkSetConfig(login, 93, 0, matrix.empty() ? &kNone : matrix.data(), static_cast<DWORD>(matrix.size()),
                      kExchangeWait);
    }
  });
  SaveOutcome outcome;
  outcome.Add(r);
  shell->ReportSave(outcome);
}

// The rows' frame: a hidden label and edit give the first row's place, a group box surrounds them.
void AddNameFrame(QWidget* page) {
  auto* group = new QGroupBox(page);
  group->setObjectName("-1");
  group->setGeometry(6, 4, 696, 530);
  group->setTitle("ConfigChannel.ChannelName");
  AddLabel(page, 1558, "", {16, 30, 20, 22})->hide();
  AddEdit(page, 1048, {36, 28, 20, 24})->hide();
}

CChannelNamePage::CChannelNamePage(CRemoteConfigDlg* shell) : CConfigPage(shell, 165) {
  AddNameFrame(this);
  auto* save = AddButton(this, 1096, "LogType.SaveConfig", {470, 540, 110, 28});
  auto* update = AddButton(this, 1097, "LogType.Update", {590, 540, 110, 28});
  TranslateWindow(this);
  connect(save, &QPushButton::clicked, this, [this] { Save(); });
  AddSaveButton(save);
  connect(update, &QPushButton::clicked, this, [this] {
    DeleteNameRows(this);
    Load();
  });
}

std::vector<BlockRead> CChannelNamePage::Reads() const {
  return {{31, -1, 4096}};
}

void CChannelNamePage::Show(std::vector<Block>& blocks) {
  block31_ = blocks[0];
  count_ = std::clamp(Shell()->VideoChannels(), 0, kNames);
  LayoutNameRows(this, count_, block31_);
}

void CChannelNamePage::Clear() {
  SetRead(false);
  DeleteNameRows(this);
  count_ = 0;
}

void CChannelNamePage::Save() {
  if (Shell()->LoginId() <= 0 || !CheckRead()) return;
  CollectNameRows(this, block31_);
  SaveNames(Shell(), block31_);
}

// Works on the caller's block itself, not on a copy, so the block must outlive the dialog. Typed
// names reach it only on save; reload is expected to refresh the same block, from which the rows
// are then rebuilt.
CChannelTitleDlg::CChannelTitleDlg(CRemoteConfigDlg* shell, Block* names, int count, std::function<void()> reload,
                                   QWidget* parent)
    : QDialog(parent), shell_(shell), names_(names), count_(count) {
  setObjectName("174");
  setWindowTitle("Title.ChannelName");
  setFixedSize(710, 580);
  AddNameFrame(this);
  auto* save = AddButton(this, 1096, "LogType.SaveConfig", {470, 540, 110, 28});
  auto* update = AddButton(this, 1097, "LogType.Update", {590, 540, 110, 28});
  TranslateWindow(this);
  LayoutNameRows(this, count_, *names_);
  connect(save, &QPushButton::clicked, this, [this] {
    CollectNameRows(this, *names_);
    SaveNames(shell_, *names_);
  });
  connect(update, &QPushButton::clicked, this, [this, reload] {
    DeleteNameRows(this);
    if (reload) reload();
    LayoutNameRows(this, count_, *names_);
  });
}

}  // namespace marlin
