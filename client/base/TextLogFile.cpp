/*
 * Appends GB2312 lines to a text file named after the current day and removes files whose day has
 * passed the keep limit. Construction settles the folder prefix and then purges, so both writing
 * and purging rely on that prefix. The files stay closed between calls: each write works out the
 * name again, which moves the log to a new file after midnight.
 */
#include "client/base/TextLogFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "compat/codepage.h"
#include "compat/datetime.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Zero padding to fixed widths makes text order equal date order, which DeleteOldFiles relies on.
std::string DayText(compat::TDateTime t) {
  const auto p = compat::DecodeDateTime(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

}  // namespace

TTextLogFile::TTextLogFile(const std::string& folder) : folder_(folder) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  std::error_code ec;
  if (!fs::exists(folder_, ec)) fs::create_directory(folder_, ec);
  DeleteOldFiles();
}

void TTextLogFile::Write(const std::string& text, bool with_time) {
  const auto now = compat::Now();
  const std::string name = folder_ + DayText(now) + ".txt";
  std::error_code ec;
  // Must be asked before the stream opens, because opening in append mode creates the file and the
  // header would then never be written.
  const bool exists = fs::exists(name, ec);
  std::ofstream out(name, std::ios::binary | std::ios::app);
  if (!out) return;
  if (!exists) {
    const std::string rule(40, '=');
    std::string header = "\r\n" + rule + "\r\n" + compat::Utf8ToGb2312("文本日志") + "\r\n";
    if (!title_.empty()) header += compat::Utf8ToGb2312(title_) + "\r\n";
    header += rule + "\r\n\r\n";
    out << header;
  }
  std::string line;
  if (with_time) {
    const auto p = compat::DecodeDateTime(now);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d  ", p.hour, p.minute, p.second);
    line = buf;
  }
  line += compat::Utf8ToGb2312(text);
  line += "\r\n";
  out << line;
}

void TTextLogFile::DeleteOldFiles() {
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return;
  const std::string limit = DayText(compat::Now() - keep_days_);
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;
    if (!it->is_regular_file(ec)) continue;
    // Strictly less, so the limit day itself stays: on 2024-03-31 with 30 days the limit is
    // "2024-03-01", and 2024-02-29 goes.
    if (name.substr(0, name.size() - 4) < limit) {
      // A separate error code, so that a file that cannot be removed does not end the loop, which
      // stops on ec.
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

}  // namespace corvel
