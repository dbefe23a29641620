#pragma once
// TTextLogFile: progress lines in one text file per day ("YYYY-MM-DD.txt", GB2312, CR LF) in a
// folder, and the removal of the files of days more than 30 days back. Every failure (a folder
// that cannot be made, a file that cannot be opened) loses the line silently.
//
// Threads: no lock; each object is used by one thread (the recorder's).

#include <string>

namespace corvel {

class TTextLogFile {
 public:
  // Creates the folder when it is missing (its last level only), then DeleteOldFiles.
  explicit TTextLogFile(const std::string& folder);

  // Appends one line to today's file; with time the line starts with "HH:MM:SS  ".
  void Write(const std::string& text, bool with_time);
  // Deletes each "*.txt" whose name without ".txt" sorts as text before the day keep_days back.
  void DeleteOldFiles();

  void SetTitle(const std::string& title) { title_ = title; }
  const std::string& folder() const { return folder_; }
  int keep_days() const { return keep_days_; }

 private:
  int keep_days_ = 30;
  std::string folder_;  // always ends in '/'
  std::string title_;
};

}  // namespace corvel
