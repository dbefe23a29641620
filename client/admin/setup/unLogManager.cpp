#include "unLogManager.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QTimeEdit>
#include <QTreeWidget>
#include <cstdio>

#include "AdminSession.h"
#include "DialogParts.h"
#include "SetupParts.h"
#include "client/core/PureAPI.h"
#include "client/core/Translation.h"
#include "client/core/UserRole.h"
#include "client/core/widgets/Notices.h"
#include "client/core/widgets/TranslationWidgets.h"
#include "compat/atomicfile.h"
#include "compat/codepage.h"

namespace {

constexpr size_t kUserChars = 15;
constexpr int kPromptSeconds = 3;

const char* const kOperationTypes[] = {"Net",    "Record",      "PTZ",  "Device Setup", "Synchron time", "Preview",
                                       "Matrix", "Video Setup", "User", "Audio",        "Player",        "Service"};
const char* const kAlarmTypes[] = {"External Alarm", "Video Motion", "Video Lost", "Exception"};

QString T(const char* text) {
  return QString::fromStdString(corvel::TranslateText(text));
}

std::string Doubled(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out;
}

corvel::TDateTime Combine(const QDate& d, const QTime& t) {
  compat::TDateTime v = 0;
  compat::TryEncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), 0}, &v);
  return v;
}

std::string Stamp(corvel::TDateTime v, const char* format) {
  const compat::DateTimeParts p = compat::DecodeDateTime(v);
  char text[32];
  std::snprintf(text, sizeof text, format, p.year, p.month, p.day, p.hour, p.minute, p.second);
  return text;
}

}  // namespace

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
  for (corvel::TImgBtn* b : {btnSearch, btnCount, btnExport}) b->resize(76, 26);
  btnSearch->OnClick = [this](corvel::TImgBtn*) { btnSearchClick(); };
  btnCount->OnClick = [this](corvel::TImgBtn*) { btnCountClick(); };
  btnExport->OnClick = [this](corvel::TImgBtn*) { btnExportClick(); };
  lvLogData = new QTreeWidget(this);
  lvLogData->setObjectName(QStringLiteral("lvLogData"));
  lvLogData->setRootIsDecorated(false);
  lvLogData->setAllColumnsShowFocus(true);
  // One row height for all: a day's 100,000 rows are laid out without measuring each.
  lvLogData->setUniformRowHeights(true);
  lvLogData->setHeaderLabels({QStringLiteral("Type"), QStringLiteral("Time"), QStringLiteral("User"),
                              QStringLiteral("Host"), QStringLiteral("Description")});
  lvLogData->setColumnWidth(1, 150);
  lvLogData->setColumnWidth(2, 100);
  lvLogData->setColumnWidth(3, 120);
  lvLogData->header()->setStretchLastSection(true);
  lvLogData->setStyleSheet(QStringLiteral("QTreeWidget::item { border: 1px solid #d0d0d0; }"));
  connect(cmbLogType, &QComboBox::activated, this, [this](int) { cmbLogTypeChange(); });
  dlgSave1 = CsvSaveDialog(this);
  AskSaveFile = AskFileOf(dlgSave1);
  FormCreate();
}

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
  QTreeWidgetItem* header = lvLogData->headerItem();
  for (int i = 0; i < header->columnCount(); ++i)
    header->setText(i, QString::fromStdString(corvel::TranslateText(header->text(i).toStdString())));
}

void TfrmLogManager::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  lvLogData->setGeometry(4, 68, width() - 8, height() - 72);
}

void TfrmLogManager::FillSubTypes(bool Alarm) {
  cmbSubType->clear();
  cmbSubType->addItem(T(Alarm ? "[All]" : "All"));
  if (Alarm)
    for (const char* t : kAlarmTypes) cmbSubType->addItem(T(t));
  else
    for (const char* t : kOperationTypes) cmbSubType->addItem(T(t));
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

corvel::TLogClass* TfrmLogManager::SearchLog() const {
  return cmbLogType->currentIndex() == 1 ? corvel::AlarmLog : corvel::OperationLog;
}

corvel::TLogFilter TfrmLogManager::SearchFilter() const {
  corvel::TLogFilter f;
  f.MT = cmbLogType->currentIndex() == 1 ? corvel::kLogAlarm : 0;
  f.ST = static_cast<uint8_t>(std::max(0, cmbSubType->currentIndex()));
  if (cmbUser->currentIndex() > 0) f.USER = corvel::CutChars(cmbUser->currentText().toStdString(), kUserChars);
  f.from = From();
  f.to = To();
  f.HOST = 0;
  return f;
}

void TfrmLogManager::SetCaptions(std::initializer_list<const char*> Captions) {
  int i = 0;
  for (const char* c : Captions) lvLogData->headerItem()->setText(i++, T(c));
}

void TfrmLogManager::btnSearchClick() {
  SetCaptions({"Type", "Time", "User", "Host"});
  lvLogData->clear();
  corvel::TLogClass* log = SearchLog();
  if (log == nullptr) return;
  int count = 0;
  std::unique_ptr<corvel::TLogResult> result = log->OpenQuery(SearchFilter(), &count);
  if (result == nullptr) return;
  if (count > 0) {
    QList<QTreeWidgetItem*> rows;
    rows.reserve(count);
    const QString local = T("Local");
    corvel::TLogRecord r;
    while (log->NextRecord(result.get(), &r)) {
      auto* row = new QTreeWidgetItem(QStringList{
          QString::number(r.LEVEL), QString::fromStdString(Stamp(r.DT, "%04d-%02d-%02d %02d:%02d:%02d")),
          QString::fromStdString(r.USER),
          r.HOST == 0 ? local : QString::fromStdString(corvel::IntToIP(static_cast<int32_t>(r.HOST), false)),
          QString::fromStdString(r.DESC)});
      row->setData(0, Qt::UserRole, r.LEVEL);  // the image index
      rows.append(row);
    }
    lvLogData->addTopLevelItems(rows);
  }
  log->CloseQuery(std::move(result));
}

void TfrmLogManager::btnCountClick() {
  SetCaptions({"Number", "Last Login Time", "User", "Login Number"});
  lvLogData->clear();
  for (int i = 1; i < cmbUser->count(); ++i) {
    const std::string user = cmbUser->itemText(i).toStdString();
    auto* row = new QTreeWidgetItem(lvLogData);
    row->setText(0, QString::number(i));
    corvel::TLogFilter f;
    f.ST = 1;
    f.USER = corvel::CutChars(user, kUserChars);
    f.from = From();
    f.to = To();
    int count = 0;
    corvel::TDateTime newest = 0;
    const bool counted =
        corvel::OperationLog != nullptr && corvel::OperationLog->LogFile().CountRecords(f, &count, &newest);
    row->setText(2, QString::fromStdString(user));
    if (counted) {
      row->setText(
          1, newest == 0 ? T("Not logged on") : QString::fromStdString(Stamp(newest, "%04d-%02d-%02d %02d:%02d:%02d")));
      row->setText(3, QString::number((count + 1) / 2));
      row->setText(4, T("Have statistics"));
    } else {
      row->setText(3, QStringLiteral("0"));
      row->setText(4, T("Statistics failure"));
    }
  }
}

std::string TfrmLogManager::ListCsvText() const {
  std::string out;
  const QTreeWidgetItem* header = lvLogData->headerItem();
  for (int i = 0; i < header->columnCount(); ++i) {
    if (i > 0) out += ',';
    out += '"' + Doubled(header->text(i).toStdString()) + '"';
  }
  out += "\r\n";
  for (int r = 0; r < lvLogData->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* row = lvLogData->topLevelItem(r);
    const std::string caption = Doubled(row->text(0).toStdString());
    out += caption;
    for (int i = 1; i < header->columnCount(); ++i) {
      if (i > 1 || !caption.empty()) out += ',';
      out += '"' + Doubled(row->text(i).toStdString()) + '"';
    }
    out += "\r\n";
  }
  return out;
}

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
  if (lvLogData->topLevelItemCount() == 0) {
    corvel::AdminNotice("No export data!", btnExport, corvel::TBalloonKind::AtControl);
    return;
  }
  dlgSave1->selectFile(QString::fromStdString(SuggestedFileName()));
  std::string file = AskSaveFile();
  if (file.empty()) return;
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".csv") != 0) file += ".csv";
  std::string error;
  if (!compat::WriteFileAtomically(file, compat::Utf8ToGb2312(ListCsvText()), &error)) {
    corvel::ShowPrompt(error, kPromptSeconds);
    return;
  }
  corvel::ShowPrompt(corvel::TranslateText("Export data success!"), kPromptSeconds);
}
