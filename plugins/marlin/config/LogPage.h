#pragma once
// Tab 13: the device's own log, searched by type and time, 128 records a page, each with a
// readable description; the packed log exported as "DVRLog.zip"; the log cleared.

#include <functional>
#include <string>

#include "plugins/marlin/config/RemoteConfigDlg.h"

class QTreeWidget;

namespace marlin {

// The readable description of a log record (its type word and data text): the rules of the
// device's log types. Device text is only ever inserted as plain text; a translated text takes
// one value per placeholder. At most 511 characters.
COMPAT_EXPORT QString DescribeLog(const QString& type, const QString& data);
// Fills the placeholders (%d, %s, %c and kin, with flags and widths) of a translated text with the
// values in turn, as plain text; "%%" is a percent sign; a placeholder without a value is empty.
COMPAT_EXPORT QString FillPlaceholders(const QString& text, const std::vector<QString>& values);

class COMPAT_EXPORT CLogInfoPage : public CConfigPage {
 public:
  static constexpr int kPageRecords = 128;
  static constexpr uint32_t kRecordSize = 160, kBufferSize = 4 + kPageRecords * kRecordSize;
  explicit CLogInfoPage(CRemoteConfigDlg* shell);
  void Load() override {}
  void Clear() override;
  void Search();
  void NextPage();
  void Export();
  void ClearLog();
  QTreeWidget* List() const;
  // The folder the export asks the user for (a test gives its own; empty: cancelled).
  void SetFolderHook(std::function<QString()> hook) { folder_hook_ = std::move(hook); }

 private:
  bool Find(bool report);
  Block query_ = Block(72, 0);
  Block page_ = Block(kBufferSize, 0);
  std::function<QString()> folder_hook_;
};

}  // namespace marlin
