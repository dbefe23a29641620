/*
 * Gives the configuration pages their common tools: translated texts, message boxes, block reads,
 * conversion between block bytes and Qt values, and widget building. A page creates numbered
 * controls, has TranslateWindow turn their keys into text, reads a block, and passes it with a
 * field table to ShowFields; CollectFields takes the same kind of table to write the controls back
 * into a block. Block text is in the GB2312 code page, while the program works in UTF-8 and
 * QString. The language file's path is shared under a lock and should be set before windows are
 * translated, or they show the bare ends of their keys. The replaceable message and dialog
 * handlers have no lock and belong to the GUI thread.
 */
#include "plugins/marlin/config/MarlinForm.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "compat/bytes.h"
#include "compat/codepage.h"
#include "compat/paths.h"
#include "compat/profile.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

std::mutex g_lock;
std::string g_language_file;  // guarded by g_lock
MessageAnswer g_answer;       // GUI thread only
DialogRunner g_runner;        // GUI thread only

// A value read into a 300-byte buffer holds 299 bytes of the code page at most; a cut never
// splits a double-byte character.
std::string CutTo299(const std::string& utf8) {
  // The limit counts code-page bytes, not UTF-8. 150 double-byte characters make 300 bytes and are
  // cut to 149, which is 298, because a further one would pass 299.
  std::string bytes = compat::Utf8ToGb2312(utf8);
  if (bytes.size() <= 299) return utf8;
  size_t n = 0;
  while (n < bytes.size()) {
    const size_t step = static_cast<unsigned char>(bytes[n]) >= 0x81 ? 2 : 1;
    if (n + step > 299) break;
    n += step;
  }
  bytes.resize(n);
  return compat::Gb2312ToUtf8(bytes);
}

int DefaultAnswer(QWidget* owner, const std::string& title, const std::string& text, BoxKind kind) {
  QMessageBox box(kind == BoxKind::kYesNo ? QMessageBox::Question : QMessageBox::NoIcon, QString::fromStdString(title),
                  QString::fromStdString(text),
                  kind == BoxKind::kYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
  // Qt writes its standard buttons in English: they read in the dialog's language.
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(Tr("OneClick.OK"));
  if (QAbstractButton* yes = box.button(QMessageBox::Yes)) yes->setText(Tr("OneClick.Yes"));
  if (QAbstractButton* no = box.button(QMessageBox::No)) no->setText(Tr("OneClick.No"));
  const int r = box.exec();
  if (kind == BoxKind::kOk) return kIdOk;
  // Closing the box without a choice counts as No.
  return r == QMessageBox::Yes ? kIdYes : kIdNo;
}

// The number becomes the object name, and that name is how a control is found again later.
void Place(QWidget* w, int id, QRect r) {
  w->setObjectName(QString::number(id));
  w->setGeometry(r);
}

}  // namespace

// The path is copied under the lock and the file is read outside it, so a slow read holds up
// nobody. An empty value counts as missing. The fallback is the text after the first dot,
// "LogInfo.All" giving "All", or the whole key if it has no dot.
std::string TranslateKey(const std::string& key) {
  std::string file;
  {
    std::lock_guard g(g_lock);
    file = g_language_file;
  }
  if (!file.empty() && !key.empty()) {
    const std::string value = compat::ProfileFile(file).ReadString("String", key);
    if (!value.empty()) return CutTo299(value);
  }
  const auto dot = key.find('.');
  return dot == std::string::npos ? key : key.substr(dot + 1);
}

std::string LanguageFileName() {
  // The host names its language as the process's locale; one that names none (C) keeps the
  // plug-in's own Chinese file. Chinese in the traditional script reads its own file.
  const QLocale locale;
  if (locale.language() == QLocale::Chinese && locale.script() == QLocale::TraditionalChineseScript)
    return "TradChinese.lang";
  return locale.language() == QLocale::Chinese || locale.language() == QLocale::C ? "SimpChinese.lang" : "English.lang";
}

std::string GetModuleDir() {
  std::string dir = compat::ProgramDir().string();
  // SetLanguageFile simply appends the file name, so the slash has to be there.
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

void SetLanguageFile() {
  SetLanguageFilePath(GetModuleDir() + LanguageFileName());
}

void SetLanguageFilePath(const std::string& path) {
  std::lock_guard g(g_lock);
  g_language_file = path;
}

std::string LanguageFilePath() {
  std::lock_guard g(g_lock);
  return g_language_file;
}

// Takes the present text of each direct child as a key, so it should run once on a window, after
// its controls are made. A second run would look up translated text, and "No. 5" without an entry
// would shrink to " 5". Combo boxes are not touched.
void TranslateWindow(QWidget* window) {
  if (!window) return;
  if (!window->windowTitle().isEmpty()) window->setWindowTitle(Tr(window->windowTitle().toStdString()));
  for (QObject* o : window->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Edits hold the operator's values (and the address controls are edits too).
    if (!w || qobject_cast<QLineEdit*>(w)) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (!label->text().isEmpty()) label->setText(Tr(label->text().toStdString()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (!button->text().isEmpty()) button->setText(Tr(button->text().toStdString()));
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      if (!group->title().isEmpty()) group->setTitle(Tr(group->title().toStdString()));
    }
  }
}

// While an answer is set it replaces the real box in ShowMessage and ShowText; an empty function
// brings the box back.
void SetMessageAnswer(MessageAnswer answer) {
  g_answer = std::move(answer);
}

int ShowMessage(QWidget* owner, const std::string& text_key, const std::string& title_key, BoxKind kind) {
  const std::string title = title_key.empty() ? std::string(kDefaultTitle) : TranslateKey(title_key);
  const std::string text = TranslateKey(text_key);
  return g_answer ? g_answer(owner, title, text, kind) : DefaultAnswer(owner, title, text, kind);
}

// The text is shown as given; only the title is looked up as a key.
int ShowText(QWidget* owner, const std::string& text, const std::string& title_key, BoxKind kind) {
  const std::string title = title_key.empty() ? std::string(kDefaultTitle) : TranslateKey(title_key);
  return g_answer ? g_answer(owner, title, text, kind) : DefaultAnswer(owner, title, text, kind);
}

void ShowRangeMessage(QWidget* owner, int32_t min, int32_t max) {
  ShowText(owner, "Please enter a number between " + std::to_string(min) + " and " + std::to_string(max) + ".");
}

void SetDialogRunner(DialogRunner runner) {
  g_runner = std::move(runner);
}

int RunModal(QDialog& dialog) {
  return g_runner ? g_runner(dialog) : dialog.exec();
}

// A block counts as read only if the device returned exactly the size asked for: 188 bytes of 192
// is a failure. Callers can therefore use fixed offsets without checking the length again. The
// call blocks for as long as the SDK takes.
std::optional<Block> ReadBlock(LONG login, const BlockRead& read) {
  Block b(read.size, 0);
  DWORD got = 0;
  const LONG r = NetSdkGetConfig(login, read.command, read.channel, b.data(), read.size, &got, read.wait);
  if (r <= 0 || got != read.size) return std::nullopt;
  return b;
}

// All or nothing: the first failure ends the series and drops the blocks already read. On success
// the blocks are in the order of the requests.
std::optional<std::vector<Block>> ReadBlocks(LONG login, std::span<const BlockRead> reads) {
  std::vector<Block> out;
  out.reserve(reads.size());
  for (const BlockRead& read : reads) {
    auto b = ReadBlock(login, read);
    if (!b) return std::nullopt;
    out.push_back(std::move(*b));
  }
  return out;
}

bool SaveOutcome::Add(LONG result) {
  ++writes_;
  // Tested before the sign of the result, so a request for a reboot counts as saved. A failure,
  // once noted, is not undone by later writes.
  if (result == NETSDK_NEED_REBOOT) {
    reboot_ = true;
    return true;
  }
  if (result < 1) failed_ = true;
  return result >= 1;
}

// Keeps the window painting while the work runs on another thread, with mouse and keyboard input
// held back until it ends. The work must not touch widgets, and an exception leaving it would end
// the program, as in any std::thread.
void RunOnWorker(const std::function<void()>& work) {
  QEventLoop loop;
  std::thread worker([&] {
    work();
    // Queued: the loop takes it once it runs, however soon the work ended.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // The worker may still be on its way out after posting the quit, and it refers to the local
  // loop, so it must end before this returns.
  worker.join();
}

// Little-endian: the bytes 78 56 34 12 (hex) read as 0x12345678. An offset outside the block reads
// as 0, and PutI32 likewise drops such a write.
int32_t GetI32(std::span<const uint8_t> b, size_t offset) {
  return offset + 4 <= b.size() ? static_cast<int32_t>(compat::LoadLE32(b.data() + offset)) : 0;
}

void PutI32(std::span<uint8_t> b, size_t offset, int32_t value) {
  if (offset + 4 <= b.size()) compat::StoreLE32(b.data() + offset, static_cast<uint32_t>(value));
}

QString GetText(std::span<const uint8_t> b, size_t offset, size_t width) {
  if (offset >= b.size()) return {};
  width = std::min(width, b.size() - offset);
  const char* p = reinterpret_cast<const char*>(b.data() + offset);
  // A text that fills its whole field has no terminator, so the search for one stops at the width.
  const std::string_view bytes(p, strnlen(p, width));
  // Plain ASCII (most device texts) needs no code-page conversion.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QString::fromStdString(compat::Gb2312ToUtf8(bytes));
}

// Always leaves room for a terminator and never splits a double-byte character. With a width of 4,
// two such characters need 4 bytes and only the first is stored. Bytes behind the terminator keep
// what they held. A field that does not fit the block is left alone.
void PutText(std::span<uint8_t> b, size_t offset, size_t width, const QString& text) {
  if (width == 0 || offset + width > b.size()) return;
  std::string bytes = compat::Utf8ToGb2312(text.toStdString());
  size_t n = 0;
  while (n < bytes.size()) {
    const size_t step = static_cast<unsigned char>(bytes[n]) >= 0x81 ? 2 : 1;
    if (n + step > width - 1) break;
    n += step;
  }
  std::memcpy(b.data() + offset, bytes.data(), n);
  b[offset + n] = 0;
}

// The first octet comes first, unlike the little-endian numbers: 192, 168, 1, 10 gives 0xC0A8010A.
// The octets are widened before the shift because 192 << 24 does not fit an int.
uint32_t GetIpv4(std::span<const uint8_t> b, size_t offset) {
  if (offset + 4 > b.size()) return 0;
  return uint32_t{b[offset]} << 24 | uint32_t{b[offset + 1]} << 16 | uint32_t{b[offset + 2]} << 8 | b[offset + 3];
}

void PutIpv4(std::span<uint8_t> b, size_t offset, uint32_t value) {
  if (offset + 4 > b.size()) return;
  for (size_t i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Differs from PutText in that the text may fill the field to its last byte; a terminator is
// written only if there is room. With a bound of 4, two double-byte characters both fit. GetText
// reads either form.
void PutBoundedText(std::span<uint8_t> b, size_t offset, size_t bound, const QString& text) {
  if (bound == 0 || offset + bound > b.size()) return;
  const std::string bytes = compat::Utf8ToGb2312(text.toStdString());
  size_t n = 0;
  while (n < bytes.size()) {
    const size_t step = static_cast<unsigned char>(bytes[n]) >= 0x81 ? 2 : 1;
    if (n + step > bound) break;
    n += step;
  }
  std::memcpy(b.data() + offset, bytes.data(), n);
  if (n < bound) b[offset + n] = 0;
}

CIpv4Edit::CIpv4Edit(QWidget* parent) : QLineEdit(parent) {
  // Limits only which characters can be typed; "1..2" gets through, and Parse decides whether the
  // text is an address.
  setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]{0,15}"), this));
}

// Needs four decimal parts from 0 to 255, so "1.2.3" and "1..2.3" give no value. A leading zero
// does not make a part octal: "010" is 10.
std::optional<uint32_t> CIpv4Edit::Parse(const QString& text) {
  const QStringList parts = text.trimmed().split('.');
  if (parts.size() != 4) return std::nullopt;
  uint32_t v = 0;
  for (const QString& part : parts) {
    bool ok = false;
    const int octet = part.toInt(&ok);
    if (!ok || part.isEmpty() || octet < 0 || octet > 255) return std::nullopt;
    v = v << 8 | static_cast<uint32_t>(octet);
  }
  return v;
}

uint32_t CIpv4Edit::Value() const {
  return Parse(text()).value_or(0);
}

QString CIpv4Edit::Text(uint32_t v) {
  return QString("%1.%2.%3.%4").arg(v >> 24).arg(v >> 16 & 0xFF).arg(v >> 8 & 0xFF).arg(v & 0xFF);
}

void CIpv4Edit::SetValue(uint32_t value) {
  setText(Text(value));
}

int32_t EditValue(const QLineEdit* edit) {
  if (!edit) return 0;
  bool ok = false;
  const int v = edit->text().trimmed().toInt(&ok);
  return ok ? v : 0;
}

// A field whose control is missing, is of another type or lies beyond the record is skipped, so
// one table can serve a page that lacks some of its controls.
void ShowFields(QWidget* page, std::span<const Field> fields, std::span<const uint8_t> record) {
  for (const Field& f : fields) {
    QWidget* w = Ctl(page, f.id);
    if (!w || f.offset + f.width > record.size()) continue;
    switch (f.kind) {
      case FieldKind::kCheck8:
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(record[f.offset] != 0);
        break;
      case FieldKind::kInt32:
        if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(QString::number(GetI32(record, f.offset)));
        break;
      case FieldKind::kIndex32:
      case FieldKind::kIndexPlus1:
        if (auto* c = qobject_cast<QComboBox*>(w)) {
          // With kIndexPlus1 a stored 1 selects the first item and a stored 0 selects none. Values
          // outside the list also select none, and CollectFields then keeps the stored value.
          const int v = GetI32(record, f.offset) - (f.kind == FieldKind::kIndexPlus1 ? 1 : 0);
          c->setCurrentIndex(v >= 0 && v < c->count() ? v : -1);
        }
        break;
      case FieldKind::kDecimal32:
        // The number is matched against the item's text, not its position; with no such item the
        // list is left without a selection.
        if (auto* c = qobject_cast<QComboBox*>(w))
          c->setCurrentIndex(c->findText(QString::number(GetI32(record, f.offset))));
        break;
      case FieldKind::kText:
      case FieldKind::kBounded:
        if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(GetText(record, f.offset, f.width));
        break;
      case FieldKind::kIpv4:
        if (auto* e = dynamic_cast<CIpv4Edit*>(w)) e->SetValue(GetIpv4(record, f.offset));
        break;
      case FieldKind::kCheck32:
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(GetI32(record, f.offset) != 0);
        break;
    }
  }
}

// Writes into a record the caller has already read, so bytes that the table does not name stay as
// they were.
void CollectFields(QWidget* page, std::span<const Field> fields, std::span<uint8_t> record) {
  for (const Field& f : fields) {
    QWidget* w = Ctl(page, f.id);
    if (!w || f.offset + f.width > record.size()) continue;
    switch (f.kind) {
      case FieldKind::kCheck8:
        if (auto* b = qobject_cast<QAbstractButton*>(w)) record[f.offset] = b->isChecked() ? 1 : 0;
        break;
      case FieldKind::kInt32:
        // An empty or unreadable edit counts as 0 and is then brought into the field's range, so
        // it is stored as the minimum when that is above 0.
        if (auto* e = qobject_cast<QLineEdit*>(w)) PutI32(record, f.offset, std::clamp(EditValue(e), f.min, f.max));
        break;
      case FieldKind::kIndex32:
      case FieldKind::kIndexPlus1:
        // A list without a selection leaves the field as read.
        if (auto* c = qobject_cast<QComboBox*>(w); c && c->currentIndex() >= 0)
          PutI32(record, f.offset, c->currentIndex() + (f.kind == FieldKind::kIndexPlus1 ? 1 : 0));
        break;
      case FieldKind::kDecimal32:
        if (auto* c = qobject_cast<QComboBox*>(w); c && c->currentIndex() >= 0)
          PutI32(record, f.offset, c->currentText().toInt());
        break;
      case FieldKind::kText:
        if (auto* e = qobject_cast<QLineEdit*>(w)) PutText(record, f.offset, f.width, e->text());
        break;
      case FieldKind::kBounded:
        if (auto* e = qobject_cast<QLineEdit*>(w)) PutBoundedText(record, f.offset, f.width, e->text());
        break;
      case FieldKind::kIpv4:
        if (auto* e = dynamic_cast<CIpv4Edit*>(w)) PutIpv4(record, f.offset, e->Value());
        break;
      case FieldKind::kCheck32:
        if (auto* b = qobject_cast<QAbstractButton*>(w)) PutI32(record, f.offset, b->isChecked() ? 1 : 0);
        break;
    }
  }
}

// Fill(3) lists 1, 2, 3 and the entry for all, with data 0 to 3: the data of the last entry equals
// the count. With a count of 0 or less only that entry remains, and it is selected.
void CEntryList::Fill(int count) {
  clear();
  count_ = std::max(count, 0);
  for (int i = 0; i < count_; ++i) addItem(QString::number(i + 1), i);
  addItem(Tr("OneClick.All"), count_);
  setCurrentIndex(0);
}

QLabel* AddLabel(QWidget* parent, int id, const std::string& text, QRect r) {
  auto* w = new QLabel(QString::fromStdString(text), parent);
  Place(w, id, r);
  return w;
}

QLineEdit* AddEdit(QWidget* parent, int id, QRect r, bool digits_only, bool read_only) {
  auto* w = new QLineEdit(parent);
  Place(w, id, r);
  // The pattern also accepts an empty edit, which EditValue reads as 0.
  if (digits_only) w->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), w));
  w->setReadOnly(read_only);
  return w;
}

QCheckBox* AddCheck(QWidget* parent, int id, const std::string& text, QRect r) {
  auto* w = new QCheckBox(QString::fromStdString(text), parent);
  Place(w, id, r);
  return w;
}

QRadioButton* AddRadio(QWidget* parent, int id, const std::string& text, QRect r) {
  auto* w = new QRadioButton(QString::fromStdString(text), parent);
  Place(w, id, r);
  return w;
}

QComboBox* AddCombo(QWidget* parent, int id, QRect r) {
  auto* w = new QComboBox(parent);
  Place(w, id, r);
  return w;
}

CEntryList* AddEntryList(QWidget* parent, int id, QRect r) {
  auto* w = new CEntryList(parent);
  Place(w, id, r);
  return w;
}

CIpv4Edit* AddIpv4(QWidget* parent, int id, QRect r) {
  auto* w = new CIpv4Edit(parent);
  Place(w, id, r);
  return w;
}
QPushButton* AddButton(QWidget* parent, int id, const std::string& text, QRect r) {
  auto* w = new QPushButton(QString::fromStdString(text), parent);
  Place(w, id, r);
  // In a dialog, Qt would otherwise let Enter in an edit press one of these buttons.
  w->setAutoDefault(false);
  return w;
}

void FillCombo(QComboBox* combo, std::initializer_list<const char*> items, bool translate) {
  if (!combo) return;
  combo->clear();
  int i = 0;
  // Each item carries its position as data. Texts such as "PAL" are passed with translate off and
  // appear as written.
  for (const char* item : items) combo->addItem(translate ? Tr(item) : QString::fromUtf8(item), i++);
}

// Takes the first item that begins with the text, ignoring case; an empty text takes the first
// item of all. Without a match the selection stays as it was.
bool SelectByPrefix(QComboBox* combo, const QString& text) {
  if (!combo) return false;
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
      combo->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

// The maximum is enforced while typing but the minimum only when editing ends: with a minimum of
// 10, the "1" of "15" must be allowed to stand. The handlers keep the two text pointers, so these
// must outlive the edit, as string literals do.
void HoldInside(QLineEdit* e, double min, double max, const char* min_text, const char* max_text) {
  QObject::connect(e, &QLineEdit::textEdited, e, [e, max, max_text] {
    bool ok = false;
    // setText does not emit textEdited, so the correction does not call this handler again.
    if (e->text().toDouble(&ok) > max && ok) e->setText(max_text);
  });
  QObject::connect(e, &QLineEdit::editingFinished, e, [e, min, max, min_text, max_text] {
    bool ok = false;
    const double v = e->text().toDouble(&ok);
    if (!ok) return;
    if (v > max) e->setText(max_text);
    if (v < min) e->setText(min_text);
  });
}

}  // namespace marlin
