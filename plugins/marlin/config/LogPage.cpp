// Tab 13: the device log page and the descriptions of its records.
#include "plugins/marlin/config/LogPage.h"

#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <cstdio>

#include "compat/atomicfile.h"
#include "compat/qt/ExportFolder.h"
#include "sdk/NetSDK/NetSDK.h"

namespace marlin {

namespace {

constexpr LONG kLogWait = 2000;
// The description limit counts QString characters, the key limit UTF-8 bytes.
constexpr int kMaxDescription = 511, kMaxKey = 127;
constexpr DWORD kPackedLog = 53;
constexpr DWORD kPackedLogSize = 65536;

QString T(const std::string& key) {
  return Tr(key.substr(0, kMaxKey));
}

// A key made of a fixed part and device text: its translation, or nullopt when the language file
// has none (the fallback would be the device's own text, which is never a template).
std::optional<QString> Translated(const std::string& key) {
  // The key is cut before the lookup so that the comparison below uses the same text. TranslateKey
  // answers a missing entry with what follows the first dot: "InfoLog.Foo" comes back as "Foo" and
  // counts as untranslated. A translation that equals that tail counts as missing too.
  const std::string cut = key.substr(0, kMaxKey);
  const std::string text = TranslateKey(cut);
  const auto dot = cut.find('.');
  if (text == (dot == std::string::npos ? cut : cut.substr(dot + 1))) return std::nullopt;
  return QString::fromStdString(text);
}

// fmt(tr(key built from device text), values): the device's text plain when there is no
// translation.
QString FromTextKey(const std::string& key, const std::vector<QString>& values, const QString& plain) {
  const auto t = Translated(key);
  return t ? FillPlaceholders(*t, values) : plain;
}

// The prefix rule: the shorter of the two is a prefix of the other.
bool PrefixMatch(const QString& data, const QString& word) {
  // "Motion" and "MotionDetect3" both match "MotionDetect". Empty data matches any word.
  return data.size() <= word.size() ? word.startsWith(data) : data.startsWith(word);
}

// The first match wins, so the order of the words matters when the data is short: "Storage" fits
// three event words and gives "StorageFailure", the first of them. The result points at the
// caller's string literal and so outlives the list.
const char* MatchWord(const QString& data, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (PrefixMatch(data, w)) return w;
  return nullptr;
}

}  // namespace

// Goes through the template once and never scans an inserted value, so a percent sign in device
// text stays plain text. Flags and widths are skipped, not applied: "%02d:%s" with "5" and "a"
// gives "5:a". Values left over are dropped.
QString FillPlaceholders(const QString& text, const std::vector<QString>& values) {
  QString out;
  size_t next = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Looks past flags, width and length to the conversion letter. In "100%." the text ends before
    // a letter is found, so the sign is copied, and the characters after it follow as ordinary
    // text because i has not moved.
    qsizetype j = i + 1;
    while (j < text.size() && QString("-+ #0123456789.lh").contains(text[j])) ++j;
    if (j >= text.size() || !QString("diuxXcsn").contains(text[j])) {
      out += text[i];  // not a placeholder: the sign as it stands
      continue;
    }
    // %n writes nothing and takes no value.
    if (text[j] != 'n' && next < values.size()) out += values[next++];
    // Leaves i on the conversion letter; the loop's own step moves past it.
    i = j;
  }
  return out;
}

// The type word picks the rule and each rule takes the data apart in its own way. Data that does
// not fit its rule is mostly shown as it came, but an event with an unknown word gives an empty
// text, and Find then leaves the brackets out. A type without a rule shows its data.
QString DescribeLog(const QString& type, const QString& data) {
  const std::string d = data.toStdString();
  auto fmt = [](const char* key, std::vector<QString> values) { return FillPlaceholders(Tr(key), values); };
  QString out;
  if (type == "ShutDown") {
    // "Reboot[Abnormal]" becomes "Reboot" followed by the translated abnormal mark in parentheses.
    // Without a bracket the data is shown whole and no mark is added.
    const qsizetype bracket = data.indexOf('[');
    out = bracket < 0 ? data : data.left(bracket);
    if (bracket >= 0 && data.contains("Abnormal")) out += ",(" + Tr("InfoLog.Abnormal") + ")";
  } else if (type == "SaveConfig") {
    out = T("InfoLog." + d);
  } else if (type == "FileAccessError") {
    // The first letter tells which operation failed, and the value starts at the third character:
    // "W a.dat" gives the write message with "a.dat".
    const char* key = data.startsWith('R')   ? "InfoLog.ReadFileFailed"
                      : data.startsWith('W') ? "InfoLog.WriteFileFailed"
                      : data.startsWith('D') ? "InfoLog.DeleteFileFailed"
                                             : nullptr;
    out = key ? fmt(key, {data.mid(2)}) : data;
  } else if (type == "SetDriverType") {
    const qsizetype comma = data.indexOf(',');
    // The part after the comma names the template and the part before it is the value, so the
    // device chooses the key here. FromTextKey shows the whole data when that key has no
    // translation.
    out = comma < 0 ? data : FromTextKey("InfoLog." + data.mid(comma + 1).toStdString(), {data.left(comma)}, data);
  } else if (type == "NatServer") {
    // The ampersand belongs to the key that is looked up. If the language file has no such entry,
    // the matched word itself is shown, since the fallback starts after the dot.
    const char* w = MatchWord(data, {"Reboot for update host ip", "Update host ip", "Register Status switch"});
    out = w ? T(std::string("&InfoLog.") + w) : data;
  } else if (type == "EventStart" || type == "EventStop" || type == "EventLatch") {
    // For these events the text behind the word is kept as the channel: "MotionDetect3" becomes
    // the translated word, "3" and the word for channel. The other events show their translated
    // word alone.
    static const char* const kWithChannel[] = {"LocalAlarm",   "AlarmNet",   "AlarmManual",
                                               "MotionDetect", "LossDetect", "BlindDetect"};
    const char* w = MatchWord(
        data, {"LocalAlarm", "AlarmNet", "AlarmManual", "MotionDetect", "LossDetect", "BlindDetect", "VideoSplit",
               "StorageFailure", "StorageLowSpace", "NetAbort", "StorageNotExist", "NetIPConflict"});
    if (w) {
      out = T(std::string("InfoLog.") + w);
      if (std::find_if(std::begin(kWithChannel), std::end(kWithChannel),
                       [&](const char* c) { return std::string(c) == w; }) != std::end(kWithChannel))
        out += data.mid(static_cast<qsizetype>(std::strlen(w))) + " " + Tr("InfoLog.Channel");
    }
  } else if (type == "LogIn" || type == "LogOut") {
    // Text before the comma is the value as it stands; the text after it is a login type and is
    // translated before it goes into the template.
    const qsizetype comma = data.indexOf(',');
    out = comma < 0 ? data
                    : fmt(type == "LogIn" ? "InfoLog.LogIn" : "InfoLog.LogOut",
                          {data.left(comma), T("Manager-UserLoginType." + data.mid(comma + 1).toStdString())});
  } else if (type == "FileSearch") {
    int v[7] = {};
    char kind = 0;
    const char* key = nullptr;
    // All eight items must be read, or the data is shown raw. "2014-1-2 10:20:30, 4, A" gives
    // seven numbers, which fill the template in that order, and the letter A, which picks the
    // alarm template.
    if (std::sscanf(d.c_str(), "%d-%d-%d %d:%d:%d, %d, %c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &kind) ==
        8)
      key = kind == '*' || kind == '?' ? "InfoLog.SearchAll"
            : kind == 'A'              ? "InfoLog.SearchAlarm"
            : kind == 'H'              ? "InfoLog.SearchHand"
            : kind == 'M'              ? "InfoLog.SearchDetect"
                                       : nullptr;
    if (key) {
      std::vector<QString> values;
      for (int x : v) values.push_back(QString::number(x));
      out = fmt(key, values);
    } else {
      out = data;
    }
  } else if (type == "FileAccess" || type == "Record") {
    // The word at the start picks the template and everything after the first comma is its value:
    // "Backup,disk1" fills InfoLog.Backup with "disk1". An unknown word or a missing comma shows
    // the data as it is.
    const char* w = type == "FileAccess" ? MatchWord(data, {"Backup", "PlayBack", "Download"})
                                         : MatchWord(data, {"Manual", "Timing", "Close"});
    const qsizetype comma = data.indexOf(',');
    out = w && comma >= 0 ? fmt((std::string("InfoLog.") + w).c_str(), {data.mid(comma + 1)}) : data;
  } else {
    // For these the type itself picks the template, and the whole data is its one value.
    static const std::pair<const char*, const char*> kValueOnly[] = {{"Update", "InfoLog.UpdateFailed"},
                                                                     {"DiskOver", "InfoLog.DiskOver"},
                                                                     {"TimeChanged", "InfoLog.TimeChanged"},
                                                                     {"AccountRestore", "InfoLog.AccountManual"},
                                                                     {"RecoverTime", "LogType.RecoverTime"}};
    out = data;
    for (const auto& [word, key] : kValueOnly)
      if (type == word) out = fmt(key, {data});
  }
  return out.left(kMaxDescription);
}

// ---- The page ------------------------------------------------------------------------------

CLogInfoPage::CLogInfoPage(CRemoteConfigDlg* shell) : CConfigPage(shell, 180) {
  AddLabel(this, -1, "LogInfo.LogType", {20, 22, 90, 20});
  auto* type = AddCombo(this, 1035, {110, 20, 160, 24});
  const QDate today = QDate::currentDate();
  // The object name is set by hand because Search finds these edits by it.
  auto date = [&](int id, int x, int y) {
    auto* e = new QDateEdit(today, this);
    e->setObjectName(QString::number(id));
    e->setDisplayFormat("yyyy-MM-dd");
    e->setGeometry(x, y, 120, 24);
  };
  auto time = [&](int id, int x, int y, QTime t) {
    auto* e = new QTimeEdit(t, this);
    e->setObjectName(QString::number(id));
    e->setDisplayFormat("HH:mm:ss");
    e->setGeometry(x, y, 100, 24);
  };
  date(1645, 290, 20);
  time(1647, 420, 20, QTime(0, 0, 0));
  date(1646, 290, 52);
  time(1648, 420, 52, QTime(23, 59, 59));
  auto* list = new QTreeWidget(this);
  list->setObjectName("4014");
  list->setGeometry(20, 88, 660, 400);
  list->setColumnCount(3);
  list->setHeaderLabels({Tr("InfoLog.No"), Tr("InfoLog.LogTime"), Tr("InfoLog.LogInfo")});
  list->setColumnWidth(0, 40);
  list->setColumnWidth(1, 130);
  list->setColumnWidth(2, 300);
  list->setRootIsDecorated(false);
  auto* search = AddButton(this, 1650, "LogInfo.Search", {20, 500, 110, 28});
  auto* next = AddButton(this, 4208, "LogInfo.NextPage", {140, 500, 110, 28});
  auto* exp = AddButton(this, 4207, "Import.ExportLog", {260, 500, 110, 28});
  auto* clear = AddButton(this, 1651, "LogInfo.RemoveAll", {380, 500, 110, 28});
  // Only Find turns this on, after a full page.
  next->setEnabled(false);
  TranslateWindow(this);
  // Search sends the position of the chosen item as the log type, 0 being all types, so the order
  // is part of the request.
  FillCombo(type,
            {"LogInfo.All", "LogInfo.SystemManager", "LogInfo.ConfigOperation", "LogInfo.StorageManager",
             "LogInfo.AlarmEvent", "LogInfo.RecordOperation", "LogInfo.UserManager", "LogInfo.FileAccess"},
            true);
  type->setCurrentIndex(0);
  connect(search, &QPushButton::clicked, this, [this] { Search(); });
  connect(next, &QPushButton::clicked, this, [this] { NextPage(); });
  connect(exp, &QPushButton::clicked, this, [this] { Export(); });
  connect(clear, &QPushButton::clicked, this, [this] { ClearLog(); });
}

QTreeWidget* CLogInfoPage::List() const {
  return Ctl<QTreeWidget>(this, 4014);
}

void CLogInfoPage::Clear() {
  List()->clear();
}

// Sends query_ as it stands and lists the answer. The old list goes first, so a failed search
// leaves an empty one. After a full page it also stores in query_ where the next page starts,
// which is all that NextPage relies on.
bool CLogInfoPage::Find(bool report) {
  List()->clear();
  // Without this, an answer that fills only part of the buffer would leave records of the page
  // before in it.
  std::fill(page_.begin(), page_.end(), 0);
  const LONG login = Shell()->LoginId();
  if (login <= 0) return false;
  BOOL found = FALSE;
  Shell()->Exchange(
      [&] { found = NetSdkFindLog(login, query_.data(), page_.data(), static_cast<LONG>(kBufferSize), kLogWait); });
  if (!found) {
    if (report) ShowText(this, CRemoteConfigDlg::ShowSdkError(0), "OneClick.Prompt");
    return false;
  }
  // The count comes from the device, so it is held to what page_ can contain: 4 + 128 * 160 =
  // 20484 bytes.
  const int n = std::clamp(GetI32(page_, 0), 0, kPageRecords);
  List()->setUpdatesEnabled(false);
  for (int i = 0; i < n; ++i) {
    // Records follow the four-byte count: the third one, i = 2, starts at 4 + 320 = 324.
    const auto r = std::span<const uint8_t>(page_).subspan(4 + static_cast<size_t>(i) * kRecordSize, kRecordSize);
    char when[64];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", GetI32(r, 124), GetI32(r, 128), GetI32(r, 132),
                  GetI32(r, 140), GetI32(r, 144), GetI32(r, 148));
    const QString type = GetText(r, 0, 24);
    QString info = T("LogType." + type.toStdString());
    // The data text fills bytes 56 to 123, right up to the year at 124.
    if (const QString d = DescribeLog(type, GetText(r, 56, 68)); !d.isEmpty()) info += "[" + d + "]";
    auto* item = new QTreeWidgetItem(List());
    item->setText(0, QString::number(i + 1));
    item->setText(1, when);
    item->setText(2, info);
  }
  List()->setUpdatesEnabled(true);
  auto* next = Ctl<QPushButton>(this, 4208);
  // A full page is the only sign that more may follow. A log of exactly 128 records therefore
  // offers a next page as well.
  next->setEnabled(n >= kPageRecords);
  // The last word of the last record (offset 4 + 127 * 160 + 156 = 20480) goes into the query as
  // the point to continue from.
  if (n >= kPageRecords) PutI32(query_, 4, GetI32(page_, 4 + (kPageRecords - 1) * kRecordSize + 156));
  return true;
}

// Builds the 72-byte query: the type at 0, the continuation point at 4, the start time at 8 and
// the end time at 40. Zeroing it first makes the search begin at the first page.
void CLogInfoPage::Search() {
  std::fill(query_.begin(), query_.end(), 0);
  PutI32(query_, 0, std::max(Ctl<QComboBox>(this, 1035)->currentIndex(), 0));
  const QDateTime from(findChild<QDateEdit*>("1645")->date(), findChild<QTimeEdit*>("1647")->time());
  const QDateTime to(findChild<QDateEdit*>("1646")->date(), findChild<QTimeEdit*>("1648")->time());
  if (from >= to) {
    ShowMessage(this, "PlayBack.InvalidTime", "OneClick.Prompt");
    return;
  }
  auto put = [&](size_t at, const QDateTime& t) {
    // A time takes eight 32-bit words, 32 bytes, with the fourth and the last left at 0; the first
    // therefore ends where the second begins, at 40.
    const int32_t v[8] = {t.date().year(), t.date().month(),  t.date().day(),    0,
                          t.time().hour(), t.time().minute(), t.time().second(), 0};
    for (int i = 0; i < 8; ++i) PutI32(query_, at + 4 * static_cast<size_t>(i), v[i]);
  };
  put(8, from);
  put(40, to);
  Find(true);
}

// Type and times are still those of the last Search, whatever the controls show now. A failed Find
// returns before it reaches the button, so the button has to be turned off here.
void CLogInfoPage::NextPage() {
  // A failed next page shows nothing and leaves no further page.
  if (!Find(false)) Ctl<QPushButton>(this, 4208)->setEnabled(false);
}

void CLogInfoPage::Export() {
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  // The device logs' own kind of export: its chooser starts where the last one was saved.
  const QString folder = folder_hook_
                             ? folder_hook_()
                             : compat::AskExportFolder(this, Tr("Import.ExportLog"), QStringLiteral("device-logs"));
  // An empty folder means the choice was cancelled, so it ends without a message.
  if (folder.isEmpty()) return;
  const std::filesystem::path path = std::filesystem::path(folder.toStdString()) / "DVRLog.zip";
  Block bytes(kPackedLogSize, 0);
  DWORD got = 0;
  LONG r = 0;
  Shell()->Exchange([&] { r = NetSdkGetConfig(login, kPackedLog, -1, bytes.data(), kPackedLogSize, &got, 1000); });
  // Two messages follow a failure: first the reason, then that the export failed.
  if (r < 1) {
    std::string text;
    if (r == -1) {
      text = TranslateKey("Error.GetConfigFail");
    } else if (r == -2) {
      text = TranslateKey("Error.SelectDevice");
    } else if (r == -11300 || r == NETSDK_TIMEOUT) {
      text = TranslateKey("Error.GetConfigFail") + " " + TranslateKey(r == -11300 ? "Error.NoPower" : "Error.Timeout");
    } else {
      text = TranslateKey("Error.GetConfigFail");
    }
    ShowText(this, text, "OneClick.Prompt");
    ShowMessage(this, "AccountMSG.ExportFail", "OneClick.Prompt");
    return;
  }
  // A file that could not be written is a failed export, not a success; an old file stays whole.
  std::string error;
  // Only the bytes the device reported are written, and never more than the buffer holds.
  const bool written = compat::WriteFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), std::min<DWORD>(got, kPackedLogSize)),
      &error);
  ShowMessage(this, written ? "AccountMSG.ExportOK" : "AccountMSG.ExportFail", "OneClick.Prompt");
}

// Asks before it sends the command, and empties the list only once the device has confirmed, so
// after a failure the operator still sees the records.
void CLogInfoPage::ClearLog() {
  const LONG login = Shell()->LoginId();
  if (login <= 0) return;
  if (ShowMessage(this, "LogInfo.SureToClear", "OneClick.Prompt", BoxKind::kYesNo) != kIdYes) return;
  BOOL cleared = FALSE;
  Shell()->Exchange([&] { cleared = NetSdkControlDevice(login, 1, kLogWait); });
  if (cleared) {
    List()->clear();
    ShowMessage(this, "LogInfo.ClearSuccess", "OneClick.Prompt");
  } else {
    ShowMessage(this, "LogInfo.ClearFail", "OneClick.Prompt");
  }
}

}  // namespace marlin
