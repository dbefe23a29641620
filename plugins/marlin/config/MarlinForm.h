#pragma once
// The form machinery of the plug-in's configuration dialogs, shared by every page: translation
// of the texts through the language file, the message boxes, the exchange of configuration
// blocks (on a worker, while the dialog paints), the field tables that bind a page's controls
// to the bytes of a block, and the small controls every page builds from.
//
// Threads: everything here is for the dialog's thread (the GUI thread), except TranslateKey,
// the language-file functions and the block exchange helpers, which may run anywhere.
//
// Controls: every control a page makes has its template id as its objectName ("1044"); labels
// without an id are named "-1". A page finds its controls by that name among its direct
// children (Ctl).

#include <QComboBox>
#include <QLineEdit>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compat/types.h"

class QAbstractButton;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace marlin {

// ---- Translation --------------------------------------------------------------------------

// The translation of a key ("Section.Name") from the section "String" of the language file (a
// value of at most 299 bytes in GB2312); without a non-empty value the text after the first dot,
// or the text itself when it has no dot. UTF-8 in and out.
COMPAT_EXPORT std::string TranslateKey(const std::string& key);
inline QString Tr(const std::string& key) {
  return QString::fromStdString(TranslateKey(key));
}
// The directory of the host program's executable, with its final separator.
COMPAT_EXPORT std::string GetModuleDir();
// The language file of the host's language (the default QLocale, which the client sets from its
// own choice): "TradChinese.lang" for Chinese in the traditional script, "SimpChinese.lang" for
// other Chinese or no language named, "English.lang" for any other.
COMPAT_EXPORT std::string LanguageFileName();
// The language file becomes GetModuleDir() + LanguageFileName().
COMPAT_EXPORT void SetLanguageFile();
// Names another language file (an empty path: none), until the next SetLanguageFile.
COMPAT_EXPORT void SetLanguageFilePath(const std::string& path);
COMPAT_EXPORT std::string LanguageFilePath();
// Translates the window's title and the texts of its direct children in place; edits (QLineEdit,
// the address controls) are never translated, and neither are children below the first level.
COMPAT_EXPORT void TranslateWindow(QWidget* window);

// ---- Message boxes ------------------------------------------------------------------------

inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
enum class BoxKind { kOk, kYesNo };
// The plug-in's default title of a box without one.
inline constexpr const char* kDefaultTitle = "Marlin";

// Every box of the dialogs goes through one answer function: by default a modal QMessageBox over
// owner; a test (or a benchmark) sets its own, which sees the translated texts and gives the
// answer (kIdOk, kIdYes or kIdNo). An empty function restores the default.
using MessageAnswer =
    std::function<int(QWidget* owner, const std::string& title, const std::string& text, BoxKind kind)>;
COMPAT_EXPORT void SetMessageAnswer(MessageAnswer answer);
// Shows a box with translated texts (title empty: the default title).
COMPAT_EXPORT int ShowMessage(QWidget* owner, const std::string& text_key, const std::string& title_key = {},
                              BoxKind kind = BoxKind::kOk);
// The same with a text already in its final form (composed or translated by the caller).
COMPAT_EXPORT int ShowText(QWidget* owner, const std::string& text, const std::string& title_key = {},
                           BoxKind kind = BoxKind::kOk);
// The dialogs' one answer to a number outside its field's range (the dialog stays open).
COMPAT_EXPORT void ShowRangeMessage(QWidget* owner, int32_t min, int32_t max);

// Every modal dialog of the pages runs through one runner: by default QDialog::exec; a test sets
// its own, which drives the dialog and ends it (accept/reject), and gives its result. An empty
// function restores the default.
using DialogRunner = std::function<int(QDialog& dialog)>;
COMPAT_EXPORT void SetDialogRunner(DialogRunner runner);
COMPAT_EXPORT int RunModal(QDialog& dialog);

// ---- Blocks -------------------------------------------------------------------------------

inline constexpr LONG kExchangeWait = 10000;
using Block = std::vector<uint8_t>;

struct BlockRead {
  DWORD command = 0;
  LONG channel = 0;
  DWORD size = 0;
  LONG wait = kExchangeWait;
};

// One read of a block: it counts only when the call succeeds and returns exactly the size.
COMPAT_EXPORT std::optional<Block> ReadBlock(LONG login, const BlockRead& read);
// The reads in order; stops at the first that does not count (nullopt then).
COMPAT_EXPORT std::optional<std::vector<Block>> ReadBlocks(LONG login, std::span<const BlockRead> reads);

// The outcome of a save over every result of its writes: a write whose result is below 1 (other
// than -11401) failed; -11401 means saved, but the device must reboot.
class COMPAT_EXPORT SaveOutcome {
 public:
  // Takes one result; false when it failed.
  bool Add(LONG result);
  bool Failed() const { return failed_; }
  bool NeedsReboot() const { return reboot_; }
  int Writes() const { return writes_; }

 private:
  bool failed_ = false;
  bool reboot_ = false;
  int writes_ = 0;
};

// Runs work on a worker thread; meanwhile the calling (GUI) thread runs its event loop without
// user input, so the dialog paints and its timers run but no click reaches it. Returns once the
// work has ended.
COMPAT_EXPORT void RunOnWorker(const std::function<void()>& work);

// Little-endian fields of a block.
COMPAT_EXPORT int32_t GetI32(std::span<const uint8_t> b, size_t offset);
COMPAT_EXPORT void PutI32(std::span<uint8_t> b, size_t offset, int32_t value);
// A device text of at most width bytes (read up to its NUL, never past the field), GB2312.
COMPAT_EXPORT QString GetText(std::span<const uint8_t> b, size_t offset, size_t width);
// Writes text in GB2312 with its NUL, cut to width - 1 bytes on a character boundary; the bytes
// after the NUL keep what they held.
COMPAT_EXPORT void PutText(std::span<uint8_t> b, size_t offset, size_t width, const QString& text);

// An IPv4 address: 4 bytes in a block with the first octet at the lowest offset; an address
// control's value holds the first octet as its most significant byte.
COMPAT_EXPORT uint32_t GetIpv4(std::span<const uint8_t> b, size_t offset);
COMPAT_EXPORT void PutIpv4(std::span<uint8_t> b, size_t offset, uint32_t value);
// Copies text with a bound of n: at most n bytes of GB2312 (whole characters), with a NUL after
// them only when fewer than n went in; the bytes after it keep what they held.
COMPAT_EXPORT void PutBoundedText(std::span<uint8_t> b, size_t offset, size_t bound, const QString& text);

// ---- Field tables -------------------------------------------------------------------------

enum class FieldKind {
  kCheck8,      // check box <-> uint8 0/1
  kInt32,       // edit <-> int32, signed decimal (not a number: 0), clamped to [min, max]
  kIndex32,     // combo box <-> int32, the item index
  kIndexPlus1,  // combo box <-> int32, the item index + 1
  kDecimal32,   // combo box of decimal texts <-> int32 (shown: the first item with that text)
  kText,        // edit <-> char[width], GB2312
  kBounded,     // edit <-> text copied with a bound of width (may fill the field without a NUL)
  kIpv4,        // address control <-> 4 bytes, first octet first
  kCheck32,     // check box <-> int32 0/1
};

struct Field {
  int id;
  uint32_t offset;
  FieldKind kind;
  uint32_t width = 4;
  int32_t min = INT32_MIN;
  int32_t max = INT32_MAX;
};

// Puts the fields of record into the page's controls, and takes them back (other bytes stay).
COMPAT_EXPORT void ShowFields(QWidget* page, std::span<const Field> fields, std::span<const uint8_t> record);
COMPAT_EXPORT void CollectFields(QWidget* page, std::span<const Field> fields, std::span<uint8_t> record);
// The signed decimal value of an edit's text; 0 when it is not one.
COMPAT_EXPORT int32_t EditValue(const QLineEdit* edit);

// ---- Controls -----------------------------------------------------------------------------

// The address control: four decimal octets "a.b.c.d"; blank while empty.
class COMPAT_EXPORT CIpv4Edit : public QLineEdit {
 public:
  explicit CIpv4Edit(QWidget* parent);
  // First octet most significant; 0 when blank or not an address.
  uint32_t Value() const;
  void SetValue(uint32_t value);
  bool IsBlank() const { return text().trimmed().isEmpty(); }
  static QString Text(uint32_t value);
  // The value of "a.b.c.d" (each 0..255), nullopt for anything else.
  static std::optional<uint32_t> Parse(const QString& text);
};

// The "1 .. N, All" list of entries (channels or inputs): items "1" to count, then the
// translated "OneClick.All"; item data is the index, the "All" item's is count.
class COMPAT_EXPORT CEntryList : public QComboBox {
 public:
  explicit CEntryList(QWidget* parent) : QComboBox(parent) {}
  void Fill(int count);
  int Count() const { return count_; }
  // The selected entry: 0 .. count-1, count for "All", -1 for none.
  int Selected() const { return currentIndex(); }
  bool IsAll() const { return currentIndex() == count_; }

 private:
  int count_ = 0;
};

COMPAT_EXPORT QLabel* AddLabel(QWidget* parent, int id, const std::string& text, QRect r);
COMPAT_EXPORT QLineEdit* AddEdit(QWidget* parent, int id, QRect r, bool digits_only = false, bool read_only = false);
COMPAT_EXPORT QCheckBox* AddCheck(QWidget* parent, int id, const std::string& text, QRect r);
COMPAT_EXPORT QRadioButton* AddRadio(QWidget* parent, int id, const std::string& text, QRect r);
COMPAT_EXPORT QComboBox* AddCombo(QWidget* parent, int id, QRect r);
COMPAT_EXPORT CEntryList* AddEntryList(QWidget* parent, int id, QRect r);
COMPAT_EXPORT CIpv4Edit* AddIpv4(QWidget* parent, int id, QRect r);
COMPAT_EXPORT QPushButton* AddButton(QWidget* parent, int id, const std::string& text, QRect r);
// Fills a combo box with the items (translated when translate is set), item data = index.
COMPAT_EXPORT void FillCombo(QComboBox* combo, std::initializer_list<const char*> items, bool translate);
// Selects the first item whose text begins with text, without regard to case; false when none.
COMPAT_EXPORT bool SelectByPrefix(QComboBox* combo, const QString& text);

// A number edit held inside [min, max]: while typing a value above max becomes max_text (the
// focus stays), on leaving above max max_text and below min min_text.
COMPAT_EXPORT void HoldInside(QLineEdit* e, double min, double max, const char* min_text, const char* max_text);

template <class T = QWidget>
T* Ctl(const QWidget* page, int id) {
  return page->findChild<T*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

}  // namespace marlin
