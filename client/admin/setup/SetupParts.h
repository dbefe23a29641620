#pragma once
// The link-like label of the settings pages ("Select All", "Expand All" ...), named and sized.

#include <QFileDialog>
#include <functional>
#include <string>

#include "client/controls/KvStdCtrls.h"
#include "client/core/widgets/PureAPIWidgets.h"

inline corvel::TKvLabel* SetupLink(QWidget* Parent, const char* Name, const char* Caption, int X = 0, int Y = 0,
                                   int Width = 96) {
  auto* l = new corvel::TKvLabel(Parent);
  l->setObjectName(QString::fromLatin1(Name));
  l->SetCaption(QString::fromUtf8(Caption));
  l->SetButtonMode(true);
  l->setGeometry(X, Y, Width, 20);
  return l;
}

// The CSV save dialog of the exports (dlgSave1): default extension "csv", filter "Export Files".
inline QFileDialog* CsvSaveDialog(QWidget* Parent) {
  auto* d = new QFileDialog(Parent);
  d->setObjectName(QStringLiteral("dlgSave1"));
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setDefaultSuffix(QStringLiteral("csv"));
  d->setNameFilter(QStringLiteral("Export Files(*.csv)"));
  d->setOption(QFileDialog::DontUseNativeDialog);
  return d;
}

// Runs the dialog as an export's (AskExportFile), with the file name Proposal gives when there is
// one: its file, or empty when it was cancelled.
inline std::function<std::string()> AskFileOf(QFileDialog* Dialog, const char* Kind,
                                              std::function<std::string()> Proposal = {}) {
  return [Dialog, Kind, Proposal = std::move(Proposal)] {
    return corvel::AskExportFile(*Dialog, Proposal ? Proposal() : std::string(), Kind);
  };
}
