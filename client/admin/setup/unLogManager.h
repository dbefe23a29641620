#pragma once
// The log page of the main window: the operation log (OperationLog, MSLog.db) or the alarm log
// (AlarmLog, AlarmLog.db) in a time range, by sub type and user; per-user login counts; and the
// shown rows exported to CSV (ANSI, quotes doubled). The queries are the log store's, with
// every filter value bound as a parameter. The list is a view over the query's rows (a day may
// hold 100,000 of them): its model keeps the records as the log store gave them and makes each
// cell's text only when the view or the export asks for it. GUI thread only.

#include <QAbstractTableModel>
#include <QFileDialog>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "client/core/LogCore.h"

class QComboBox;
class QDateEdit;
class QTimeEdit;
class QTreeView;
namespace corvel {
class TImgBtn;
}

// The rows of the log list: either the records of a search (cells made from each record when
// asked) or the text rows of the login count. Column 0 of a record row names its sub type as the
// type box does (a number its log does not name as the number) and carries its LEVEL (the
// row's image) as Qt::UserRole.
class TLogListModel : public QAbstractTableModel {
 public:
  static constexpr int kColumns = 5;
  using TTextRow = std::array<QString, kColumns>;

  explicit TLogListModel(QObject* Parent = nullptr);

  // Replaces every row. Local is the host text of a record without a host.
  void SetRecords(std::vector<corvel::TLogRecord> Records, QString Local);
  void SetTextRows(std::vector<TTextRow> Rows);
  void Clear();
  void SetCaption(int Column, const QString& Caption);
  QString Caption(int Column) const;
  // The text of a cell as the list shows it.
  QString Text(int Row, int Column) const;

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

 private:
  std::vector<corvel::TLogRecord> records_;  // a search's rows, or
  std::vector<TTextRow> text_rows_;          // the count's (one of the two is empty)
  QString local_;
  std::array<QString, kColumns> captions_;
};

class TfrmLogManager : public QWidget {
 public:
  explicit TfrmLogManager(QWidget* Parent = nullptr);

  void FormCreate();
  void FormShow();
  void cmbLogTypeChange();
  void btnSearchClick();
  void btnCountClick();
  void btnExportClick();

  // The filter Search hands the log store, and the log it asks.
  corvel::TLogFilter SearchFilter() const;
  corvel::TLogClass* SearchLog() const;
  // The CSV text of the list as shown (UTF-8; the file is written in GB2312).
  std::string ListCsvText() const;
  // The file name Export suggests.
  std::string SuggestedFileName() const;

  QDateEdit* dpSelDate = nullptr;
  QTimeEdit* dpSelTime = nullptr;
  QDateEdit* dpSelDate1 = nullptr;
  QTimeEdit* dpSelTime1 = nullptr;
  QComboBox* cmbLogType = nullptr;
  QComboBox* cmbSubType = nullptr;
  QComboBox* cmbUser = nullptr;
  corvel::TImgBtn* btnSearch = nullptr;
  corvel::TImgBtn* btnCount = nullptr;
  corvel::TImgBtn* btnExport = nullptr;
  QTreeView* lvLogData = nullptr;
  TLogListModel* LogRows = nullptr;  // lvLogData's model
  QFileDialog* dlgSave1 = nullptr;
  // The export's file: runs dlgSave1 (in the export folder, AskExportFile) and gives its file, or
  // empty when it was cancelled. A test puts its own answer here.
  std::function<std::string()> AskSaveFile;

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void SetCaptions(std::initializer_list<const char*> Captions);
  void FillSubTypes(bool Alarm);
  corvel::TDateTime From() const;
  corvel::TDateTime To() const;
};
