/*
 * Shows one of two logs for a time range, sub type and user, counts logins per user, and writes
 * the rows on screen to a CSV file. A search turns the boxes and date fields into a filter, moves
 * the log store's records into the list model and hands the emptied query object back. The login
 * count asks the operation log once per user and fills the same model with finished text. The view
 * and the export both read cells through the model's Text, so the two agree. The constructor
 * builds the widgets before FormCreate fills them.
 */
#include "client/admin/setup/unLogManager.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QTimeEdit>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <span>

#include "client/admin/setup/AdminSession.h"
#include "client/admin/setup/SetupParts.h"
#include "client/admin/widgets/DialogParts.h"
#include "client/base/PureAPI.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"

namespace {

// The search filter and the login count both cut the user name to this length. Keep the two alike,
// or a long name could be found by one query and missed by the other.
constexpr size_t kUserChars = 15;
constexpr int kPromptSeconds = 3;

// The position is the sub type number less one: "Net" is sub type 1 and "User" is 9. A type
// inserted in the middle would rename the later types of records already stored.
const char* const kOperationTypes[] = {"Net",    "Record",      "PTZ",  "Device Setup", "Synchron time", "Preview",
                                       "Matrix", "Video Setup", "User", "Audio",        "Player",        "Service"};
const char* const kAlarmTypes[] = {"External Alarm", "Video Motion", "Video Lost", "Exception"};

QString T(const char* text) {
  return QString::fromStdString(corvel::TranslateText(text));
}

// The sub types a log names, index 0 being sub type 1.
std::span<const char* const> SubTypes(bool Alarm) {
  if (Alarm) return kAlarmTypes;
  return kOperationTypes;
}

// A sub type's name in the log it belongs to, as the type box offers it; a number the log does
// not name shows as the number.
QString SubTypeName(bool Alarm, int Sub) {
  const auto names = SubTypes(Alarm);
  // The number comes from a stored record and may lie outside the table, so it is checked before
  // it becomes an index. In the alarm log 2 gives "Video Motion", while 5 gives the text 5.
  if (Sub < 1 || Sub > static_cast<int>(names.size())) return QString::number(Sub);
  return T(names[static_cast<size_t>(Sub - 1)]);
}

// Inside a quoted CSV field a quote is written twice, or it would end the field: a "b" c becomes a
// ""b"" c.
std::string Doubled(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out;
}

// Joins the two fields to a whole second with zero milliseconds, so an end time of 23:59:59 means
// the start of that second.
corvel::TDateTime Combine(const QDate& d, const QTime& t) {
  compat::TDateTime v = 0;
  compat::TryEncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), 0}, &v);
  return v;
}

// The format must take exactly six ints, from year down to second, because it is no literal here
// that the compiler could check against the arguments. kStampFormat gives 19 characters for usual
// years, well within the buffer.
std::string Stamp(corvel::TDateTime v, const char* format) {
  const compat::DateTimeParts p = compat::DecodeDateTime(v);
  char text[32];
  std::snprintf(text, sizeof text, format, p.year, p.month, p.day, p.hour, p.minute, p.second);
  return text;
}

constexpr const char* kStampFormat = "%04d-%02d-%02d %02d:%02d:%02d";

}  // namespace

TLogListModel::TLogListModel(QObject* Parent) : QAbstractTableModel(Parent) {}

// Each setter empties the other kind of rows, because Text and rowCount prefer text_rows_ whenever
// it holds anything: count rows left behind would hide the records of a search. The change lies
// between the begin and end reset calls so that an attached view drops its old indexes.
void TLogListModel::SetRecords(std::vector<corvel::TLogRecord> Records, QString Local) {
  beginResetModel();
  text_rows_.clear();
  records_ = std::move(Records);
  local_ = std::move(Local);
  endResetModel();
}

void TLogListModel::SetTextRows(std::vector<TTextRow> Rows) {
  beginResetModel();
  records_.clear();
  text_rows_ = std::move(Rows);
  endResetModel();
}

// Serves both kinds of rows: without text rows the model falls back to records_, which SetTextRows
// has just emptied.
void TLogListModel::Clear() {
  SetTextRows({});
}

void TLogListModel::SetCaption(int Column, const QString& Caption) {
  if (Column < 0 || Column >= kColumns) return;
  captions_[static_cast<size_t>(Column)] = Caption;
  emit headerDataChanged(Qt::Horizontal, Column, Column);
}

QString TLogListModel::Caption(int Column) const {
  return Column >= 0 && Column < kColumns ? captions_[static_cast<size_t>(Column)] : QString();
}

// The text is made anew at each call and not kept. A row or column out of range gives an empty
// text.
QString TLogListModel::Text(int Row, int Column) const {
  if (Row < 0 || Column < 0 || Column >= kColumns) return {};
  if (!text_rows_.empty())
    return static_cast<size_t>(Row) < text_rows_.size()
               ? text_rows_[static_cast<size_t>(Row)][static_cast<size_t>(Column)]
               : QString();
  if (static_cast<size_t>(Row) >= records_.size()) return {};
  const corvel::TLogRecord& r = records_[static_cast<size_t>(Row)];
  switch (Column) {
    case 0:
      // The record's own MT picks the table of names, not the log type box, so rows already listed
      // keep their names when the user changes the box without searching again.
      return SubTypeName(r.MT == corvel::kLogAlarm, r.ST);
    case 1:
      return QString::fromStdString(Stamp(r.DT, kStampFormat));
    case 2:
      return QString::fromStdString(r.USER);
    case 3:
      return r.HOST == 0 ? local_ : QString::fromStdString(corvel::IntToIP(static_cast<int32_t>(r.HOST), false));
    default:
      return QString::fromStdString(r.DESC);
  }
}

int TLogListModel::rowCount(const QModelIndex& Parent) const {
  // The view is a tree and asks for the children of a row; 0 for a valid parent keeps the list
  // flat.
  if (Parent.isValid()) return 0;
  return static_cast<int>(text_rows_.empty() ? records_.size() : text_rows_.size());
}

int TLogListModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : kColumns;
}

QVariant TLogListModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid()) return {};
  if (Role == Qt::DisplayRole) return Text(Index.row(), Index.column());
  // The rows of a login count have no record behind them, so the size check leaves them without a
  // level.
  if (Role == Qt::UserRole && Index.column() == 0 && static_cast<size_t>(Index.row()) < records_.size())
    return records_[static_cast<size_t>(Index.row())].LEVEL;
  return {};
}

QVariant TLogListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
  return Caption(Section);
}

TfrmLogManager::TfrmLogManager(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("frmLogManager"));
  resize(933, 368);
  DialogLabel(this, "lbFrom", "From:", 8, 10)->resize(40, 18);
  dpSelDate = new QDateEdit(this);
  dpSelDate->setObjectName(QStringLiteral("dpSelDate"));
  dpSelTime = new QTimeEdit(this);
  dpSelTime->setObjectName(QStringLiteral("dpSelTime"));
  DialogLabel(this, "lbTo", "To:", 8, 38)->resize(40, 18);
  dpSelDate1 = new QDateEdit(this);
  dpSelDate1->setObjectName(QStringLiteral("dpSelDate1"));
  dpSelTime1 = new QTimeEdit(this);
  dpSelTime1->setObjectName(QStringLiteral("dpSelTime1"));
  int y = 8;
  for (QDateEdit* d : {dpSelDate, dpSelDate1}) {
    d->setDisplayFormat(QStringLiteral("yyyy.MM.dd"));
    d->setCalendarPopup(true);
    d->setGeometry(50, y, 110, 22);
    y += 28;
  }
  y = 8;
  for (QTimeEdit* t : {dpSelTime, dpSelTime1}) {
    t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    t->setGeometry(164, y, 90, 22);
    y += 28;
  }
  DialogLabel(this, "lbLogType", "Log Type", 270, 10)->resize(70, 18);
  cmbLogType = new QComboBox(this);
  cmbLogType->setObjectName(QStringLiteral("cmbLogType"));
  cmbLogType->setGeometry(340, 8, 130, 22);
  DialogLabel(this, "lbSubType", "Type:", 270, 38)->resize(70, 18);
  cmbSubType = new QComboBox(this);
  cmbSubType->setObjectName(QStringLiteral("cmbSubType"));
  cmbSubType->setGeometry(340, 36, 130, 22);
  DialogLabel(this, "lbUser", "User:", 486, 10)->resize(40, 18);
  cmbUser = new QComboBox(this);
  cmbUser->setObjectName(QStringLiteral("cmbUser"));
  cmbUser->setGeometry(526, 8, 130, 22);
  for (QComboBox* c : {cmbLogType, cmbSubType, cmbUser}) c->setMaxVisibleItems(16);
  btnSearch = DialogButton(this, "btnSearch", "Search", 680, 8);
  btnCount = DialogButton(this, "btnCount", "User Login Num", 680, 36);
  btnExport = DialogButton(this, "btnExport", "Export Data", 760, 8);
  btnSearch->OnClick = [this](corvel::TImgBtn*) { btnSearchClick(); };
  btnCount->OnClick = [this](corvel::TImgBtn*) { btnCountClick(); };
  btnExport->OnClick = [this](corvel::TImgBtn*) { btnExportClick(); };
  lvLogData = new QTreeView(this);
  lvLogData->setObjectName(QStringLiteral("lvLogData"));
  // The view is the model's parent because setModel takes no ownership.
  LogRows = new TLogListModel(lvLogData);
  int column = 0;
  for (const char* caption : {"Type", "Time", "User", "Host", "Description"})
    LogRows->SetCaption(column++, QString::fromLatin1(caption));
  lvLogData->setModel(LogRows);
  lvLogData->setRootIsDecorated(false);
  lvLogData->setAllColumnsShowFocus(true);
  // One row height for all: a day's 100,000 rows are laid out without measuring each.
  lvLogData->setUniformRowHeights(true);
  lvLogData->setColumnWidth(1, 150);
  lvLogData->setColumnWidth(2, 100);
  lvLogData->setColumnWidth(3, 120);
  lvLogData->header()->setStretchLastSection(true);
  lvLogData->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d0d0d0; }"));
  // This signal comes only when the user picks an entry, not from setCurrentIndex, so FormCreate
  // has to fill the sub types itself.
  connect(cmbLogType, &QComboBox::activated, this, [this](int) { cmbLogTypeChange(); });
  dlgSave1 = CsvSaveDialog(this);
  AskSaveFile = AskFileOf(dlgSave1, corvel::kExportLogs, [this] { return SuggestedFileName(); });
  FormCreate();
}

// Sets the range to the whole current day and offers the names UserMgr holds at this moment, or
// just "All" without one. "All" must stay entry 0 of the user box: the filter reads index 0 as no
// restriction, and the login count starts behind it.
void TfrmLogManager::FormCreate() {
  FillSubTypes(false);
  cmbUser->clear();
  cmbUser->addItem(T("All"));
  if (corvel::UserMgr != nullptr)
    for (int i = 0; i < corvel::UserMgr->Count(); ++i)
      cmbUser->addItem(QString::fromStdString(corvel::UserMgr->GetUser(i)->NAME));
  cmbLogType->clear();
  cmbLogType->addItems({T("Operation"), T("Alarm")});
  cmbLogType->setCurrentIndex(0);
  const QDate today = QDate::currentDate();
  for (QDateEdit* d : {dpSelDate, dpSelDate1}) d->setDate(today);
  dpSelTime->setTime(QTime(0, 0, 0));
  dpSelTime1->setTime(QTime(23, 59, 59));
  // Searching and exporting hang on two separate rights of the login.
  btnSearch->SetEnabled(corvel::LoginHasRight(5, 1));
  btnExport->SetEnabled(corvel::LoginHasRight(5, 3));
  corvel::LocalizeControl(this);
  cmbSubType->setCurrentIndex(0);
  cmbUser->setCurrentIndex(0);
}

void TfrmLogManager::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  FormShow();
}

void TfrmLogManager::FormShow() {
  for (int i = 0; i < TLogListModel::kColumns; ++i)
    LogRows->SetCaption(i, QString::fromStdString(corvel::TranslateText(LogRows->Caption(i).toStdString())));
}

void TfrmLogManager::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  lvLogData->setGeometry(4, 68, width() - 8, height() - 72);
  // The buttons as wide as their captions in the interface's language: "Search" over "User Login
  // Num", "Export Data" beside "Search" where the page is wide enough, else under the user's box.
  const auto fit = [](corvel::TImgBtn* b) {
    // 12 pixels are added to the caption for the margins, and a short caption still gives a button
    // of 76.
    b->resize(std::max(76, QFontMetrics(b->font()).boundingRect(b->Caption()).width() + 12), 26);
    return b->width();
  };
  const int column = std::max(fit(btnSearch), fit(btnCount));
  fit(btnExport);
  btnSearch->move(680, 8);
  btnCount->move(680, 36);
  // With all captions short, 680 + 76 + 4 + 76 = 836, so Export stays on the first row from a page
  // width of 840.
  if (680 + column + 4 + btnExport->width() <= width() - 4)
    btnExport->move(680 + column + 4, 8);
  else
    btnExport->move(486, 36);
}

// Entry 0 stands for no restriction and entry n for sub type n, so SearchFilter can use the box's
// index directly as the sub type.
void TfrmLogManager::FillSubTypes(bool Alarm) {
  cmbSubType->clear();
  cmbSubType->addItem(T(Alarm ? "[All]" : "All"));
  for (int sub = 1; sub <= static_cast<int>(SubTypes(Alarm).size()); ++sub)
    cmbSubType->addItem(SubTypeName(Alarm, sub));
  cmbSubType->setCurrentIndex(0);
}

void TfrmLogManager::cmbLogTypeChange() {
  FillSubTypes(cmbLogType->currentIndex() == 1);
}

corvel::TDateTime TfrmLogManager::From() const {
  return Combine(dpSelDate->date(), dpSelTime->time());
}

corvel::TDateTime TfrmLogManager::To() const {
  return Combine(dpSelDate1->date(), dpSelTime1->time());
}

// May return null; btnSearchClick checks for that before it queries.
corvel::TLogClass* TfrmLogManager::SearchLog() const {
  return cmbLogType->currentIndex() == 1 ? corvel::AlarmLog : corvel::OperationLog;
}

corvel::TLogFilter TfrmLogManager::SearchFilter() const {
  corvel::TLogFilter f;
  f.MT = cmbLogType->currentIndex() == 1 ? corvel::kLogAlarm : 0;
  // A box without a selection has index -1 and counts as 0, the same as "All".
  f.ST = static_cast<uint8_t>(std::max(0, cmbSubType->currentIndex()));
  if (cmbUser->currentIndex() > 0) f.USER = corvel::CutChars(cmbUser->currentText().toStdString(), kUserChars);
  f.from = From();
  f.to = To();
  f.HOST = 0;
  return f;
}

// Sets captions from column 0 on and leaves the remaining ones alone: both callers give four, so
// the fifth keeps its text.
void TfrmLogManager::SetCaptions(std::initializer_list<const char*> Captions) {
  int i = 0;
  for (const char* c : Captions) LogRows->SetCaption(i++, T(c));
}

void TfrmLogManager::btnSearchClick() {
  SetCaptions({"Type", "Time", "User", "Host"});
  // Emptied before the query, so that a missing log or a query that does not open leaves an empty
  // list and not the rows of the last search.
  LogRows->Clear();
  corvel::TLogClass* log = SearchLog();
  if (log == nullptr) return;
  int count = 0;
  std::unique_ptr<corvel::TLogResult> result = log->OpenQuery(SearchFilter(), &count);
  if (result == nullptr) return;
  // The list takes the query's rows as they are, from the read cursor on: no second copy.
  std::vector<corvel::TLogRecord> rows = std::move(result->records);
  // The rows before the cursor are dropped: with a cursor of 2 and 5 records the last 3 are
  // listed. A cursor past the end is limited to the size and gives an empty list.
  if (result->cursor > 0)
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(result->cursor, rows.size())));
  // The records were moved out, so the query object is put into a plain empty state before it goes
  // back to the log.
  result->records.clear();
  result->cursor = 0;
  LogRows->SetRecords(std::move(rows), T("Local"));
  log->CloseQuery(std::move(result));
}

// Asks for the records of sub type 1 of each user in the chosen range; the log type and sub type
// boxes play no part.
void TfrmLogManager::btnCountClick() {
  SetCaptions({"Number", "Last Login Time", "User", "Login Number"});
  std::vector<TLogListModel::TTextRow> rows;
  for (int i = 1; i < cmbUser->count(); ++i) {
    const std::string user = cmbUser->itemText(i).toStdString();
    TLogListModel::TTextRow& row = rows.emplace_back();
    row[0] = QString::number(i);
    corvel::TLogFilter f;
    f.ST = 1;
    f.USER = corvel::CutChars(user, kUserChars);
    f.from = From();
    f.to = To();
    int count = 0;
    corvel::TDateTime newest = 0;
    // Without an operation log, or when the store cannot count, the row reports the failure and
    // the loop goes on with the next user.
    const bool counted =
        corvel::OperationLog != nullptr && corvel::OperationLog->LogFile().CountRecords(f, &count, &newest);
    row[2] = QString::fromStdString(user);
    if (counted) {
      row[1] = newest == 0 ? T("Not logged on") : QString::fromStdString(Stamp(newest, kStampFormat));
      // Two records count as one login, and an odd one left over counts as a whole: 4 records give
      // 2, 5 give 3, none gives 0.
      row[3] = QString::number((count + 1) / 2);
      row[4] = T("Have statistics");
    } else {
      row[3] = QStringLiteral("0");
      row[4] = T("Statistics failure");
    }
  }
  LogRows->SetTextRows(std::move(rows));
}

// Captions come from the model as well, so after a login count the file carries the headings of
// the count.
std::string TfrmLogManager::ListCsvText() const {
  std::string out;
  constexpr int columns = TLogListModel::kColumns;
  for (int i = 0; i < columns; ++i) {
    if (i > 0) out += ',';
    out += '"' + Doubled(LogRows->Caption(i).toStdString()) + '"';
  }
  out += "\r\n";
  const int count = LogRows->rowCount();
  for (int r = 0; r < count; ++r) {
    const std::string caption = Doubled(LogRows->Text(r, 0).toStdString());
    out += caption;
    for (int i = 1; i < columns; ++i) {
      if (i > 1 || !caption.empty()) out += ',';
      out += '"' + Doubled(LogRows->Text(r, i).toStdString()) + '"';
    }
    out += "\r\n";
  }
  return out;
}

// The two stamps follow each other without a separator. For 5 March 2024, whole day, with
// untranslated texts: OperationLog_240305_000000240305_235959.csv.
std::string TfrmLogManager::SuggestedFileName() const {
  const auto short_stamp = [](corvel::TDateTime v) {
    const compat::DateTimeParts p = compat::DecodeDateTime(v);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d_%02d%02d%02d", p.year % 100, p.month, p.day, p.hour, p.minute,
                  p.second);
    return std::string(text);
  };
  return cmbLogType->currentText().toStdString() + corvel::TranslateText("Log") + "_" + short_stamp(From()) +
         short_stamp(To()) + ".csv";
}

void TfrmLogManager::btnExportClick() {
  if (LogRows->rowCount() == 0) {
    corvel::AdminNotice("No export data!", btnExport, corvel::TBalloonKind::AtControl);
    return;
  }
  std::string file = AskSaveFile();
  if (file.empty()) return;
  // The length is tested first because size() - 4 would wrap around for a shorter name. "day"
  // becomes "day.csv", and "day.csv" stays.
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".csv") != 0) file += ".csv";
  std::string error;
  if (!compat::WriteFileAtomically(file, compat::Utf8ToGb2312(ListCsvText()), &error)) {
    corvel::ShowPrompt(error, kPromptSeconds);
    return;
  }
  corvel::ShowPrompt(corvel::TranslateText("Export data success!"), kPromptSeconds);
}
