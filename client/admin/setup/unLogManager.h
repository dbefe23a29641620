#pragma once
// The log page of the main window: the operation log (OperationLog, MSLog.db) or the alarm log
// (AlarmLog, AlarmLog.db) in a time range, by sub type and user; per-user login counts; and the
// shown rows exported to CSV (ANSI, quotes doubled). The queries are the log store's, with
// every filter value bound as a parameter. GUI thread only.

#include <QFileDialog>
#include <QWidget>
#include <functional>
#include <string>

#include "client/core/LogCore.h"

class QComboBox;
class QDateEdit;
class QTimeEdit;
class QTreeWidget;
namespace corvel {
class TImgBtn;
}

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
  QTreeWidget* lvLogData = nullptr;
  QFileDialog* dlgSave1 = nullptr;
  // The export's file: runs dlgSave1 and gives its file, or empty when it was cancelled. A test
  // puts its own answer here (Qt's dialog is not ours to test).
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
