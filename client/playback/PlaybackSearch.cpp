/*
 * Reads one day's recordings from the file index into rows, and helps find the row for a time, the
 * file on disk and its length. QueryDayRecords fills the list that FirstRowAt searches; the
 * remaining functions work from a file name or path alone.
 */
#include "client/playback/PlaybackSearch.h"

#include <filesystem>
#include <system_error>

#include "support/common/ComObjectAPI.h"

namespace corvel {

// The end is exclusive, so of two adjoining records only the later covers the shared instant, and
// a record of zero seconds covers nothing.
bool TRecordRow::Covers(TDateTime t) const {
  return Start <= t && t < Start + Seconds / 86400.0;
}

bool QueryDayRecords(TFileIndexCore& Index, const std::string& Host, int Channel, TDateTime Day, int RecTypeItem,
                     std::vector<TRecordRow>* Rows, std::string* error) {
  // Cleared before the query, so a failure leaves no rows of an earlier day.
  Rows->clear();
  TFileQuery query;
  query.from = compat::DateOf(Day);
  query.to = compat::DateOf(Day) + (23 * 3600 + 59 * 60 + 59) / 86400.0;
  query.LOGHOST = Host;
  // Any other channel number leaves SNO as TFileQuery sets it up.
  if (Channel >= 0 && Channel < 0xFF) {
    query.SNO[0] = static_cast<uint8_t>(Channel);
    query.SNO[1] = 0xFF;
  }
  query.TYPE = (RecTypeItem >= 1 && RecTypeItem <= 4) ? static_cast<uint8_t>(RecTypeItem) : 0;
  const int n = Index.QueryFiles(query, 0, 255);
  if (n < 0) {
    if (error) *error = "query " + Index.FileName();
    return false;
  }
  std::vector<TFileInfo> infos(static_cast<size_t>(n));
  // No matches is a success with empty Rows; the fetch is then skipped.
  if (n > 0 && !Index.FetchResults(infos.data(), infos.size() * sizeof(TFileInfo))) {
    if (error) *error = "fetch " + Index.FileName();
    return false;
  }
  Rows->reserve(infos.size());
  for (const TFileInfo& info : infos) {
    TRecordRow row;
    row.File = info.FILE;
    row.Host = info.LOGHOST;
    row.Channel = info.SNO;
    row.Type = info.TYPE;
    TFileNameData name;
    // Set before parsing; the row takes the start and seconds that name holds afterwards.
    name.start = info.DT;
    ParseFilePath(info.FILE, name, true);
    row.Start = name.start;
    row.Seconds = name.seconds;
    Rows->push_back(std::move(row));
  }
  return true;
}

bool RecordFileExists(const std::string& File) {
  const std::filesystem::path local = LocalFilePath(File);
  std::error_code ec;
  // The error_code overload gives false instead of throwing when the path cannot be read.
  return !local.empty() && std::filesystem::is_regular_file(local, ec);
}

// Looks in the same folder for a name of equal length with the same first 15 and last 4
// characters; in a 20-character name only the sixteenth may differ.
std::string RenamedRecordFile(const std::string& LocalPath) {
  constexpr size_t kStem = 15;
  const std::filesystem::path path(LocalPath);
  const std::string name = path.filename().string();
  if (name.size() <= kStem) return {};
  std::error_code ec;
  std::string found;
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string other = it->path().filename().string();
    if (other == name || other.size() != name.size() || other.compare(0, kStem, name, 0, kStem) != 0) continue;
    if (other.substr(other.size() - 4) != name.substr(name.size() - 4)) continue;
    // A second candidate makes the match ambiguous, so none is returned.
    if (!found.empty()) return {};
    found = it->path().string();
  }
  return found;
}

const TRecordRow* FirstRowAt(const std::vector<TRecordRow>& Rows, TDateTime t) {
  for (const TRecordRow& row : Rows) {
    // The pointer leads into Rows and is valid only until that vector changes.
    if (row.Covers(t)) return &row;
  }
  return nullptr;
}

int GetPesDuration(const std::string& File) {
  std::string name = std::filesystem::path(File).filename().string();
  auto hms = [&](size_t at) -> int {
    if (name.size() < at + 6) return -1;
    int v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      const char a = name[at + 2 * i];
      const char b = name[at + 2 * i + 1];
      if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
      v[i] = (a - '0') * 10 + (b - '0');
    }
    return v[0] * 3600 + v[1] * 60 + v[2];
  };
  // Six digits at 0 and six at 7: 101500-101730 gives 37050 - 36900 = 150 seconds. Unreadable
  // times, or an end not after the start, give 600.
  const int start = hms(0);
  const int end = hms(7);
  int seconds = (start < 0 || end < 0) ? 0 : end - start;
  if (seconds <= 0) seconds = 600;
  DebugLog("PES " + std::to_string(seconds));
  return seconds;
}

}  // namespace corvel
