#pragma once
// TSQLiteHelper: one SQLite connection per database file. The SQLite library is loaded by file
// name when the helper first connects and its entries are bound by name, so a program without the
// library still starts and its logs and indexes simply fail one operation at a time.
//
// Threads: a helper is used by one thread at a time; only OpenQuery is serialised by the helper's
// own lock (Lock). Two helpers over one file rely on SQLite's file locking, and every connection
// waits up to its busy time-out for a lock another connection holds.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/base/DBHelper.h"

namespace corvel {

// The library name the system gives SQLite. A libsqlite.so beside the program is taken when it is
// there; otherwise the name means the system's SQLite (kDefaultSQLiteLibrary).
inline constexpr const char* kSQLiteDll = "sqlite.dll";
inline constexpr const char* kDefaultSQLiteLibrary = "libsqlite3.so.0";
inline constexpr int kDefaultBusyTimeoutMs = 5000;

struct SQLiteApi;

class TSQLiteHelper : public TDBHelper {
 public:
  // Stores the name; does not connect. The library is "sqlite.dll" until SetDriverDll.
  explicit TSQLiteHelper(const std::string& database);
  ~TSQLiteHelper() override;
  TSQLiteHelper(const TSQLiteHelper&) = delete;
  TSQLiteHelper& operator=(const TSQLiteHelper&) = delete;

  // The library file to load (before connecting): "sqlite.dll", a file name, or a path.
  void SetDriverDll(const std::string& path);
  // How long a statement waits for a lock held by another connection (before connecting).
  void SetBusyTimeout(int timeout_ms);
  // Opens or closes the connection; nothing when the state is already the asked one. When the
  // library or the file does not open, the helper stays disconnected.
  void SetConnected(bool on);
  bool Connected() const { return connected_; }
  // Enters (true) or leaves (false) the helper's lock, the one OpenQuery takes.
  void Lock(bool enter);
  bool ClearTable(const std::string& table);

  // One statement run once per parameter set, all in one transaction: a set whose statement fails
  // is skipped and the others are kept. True when the transaction committed. Stored, when given,
  // receives one flag per set: true when its statement ran and the transaction committed.
  bool ExecBatchParams(const std::string& statement, const std::vector<TDBParams>& rows,
                       std::vector<bool>* Stored = nullptr);

  // The extended SQLite result code and the text of the last failed operation (0 and "" after a
  // success). SQLITE_BUSY and SQLITE_LOCKED mean "try again", never damage.
  int LastErrorCode() const { return last_error_code_; }
  const std::string& LastErrorText() const { return last_error_text_; }

  void SetDatabase(const std::string& file) override;
  bool ExecBatch(const std::vector<std::string>& statements) override;
  bool ExecSQL(const std::string& statement, const TDBTextParams& params = {}) override;
  bool ExecSQLParams(const std::string& statement, const TDBParams& params = {}) override;
  std::unique_ptr<TDBQuery> OpenQueryLines(const std::vector<std::string>& lines,
                                           const TDBTextParams& params = {}) override;
  std::unique_ptr<TDBQuery> OpenQuery(const std::string& statement, const TDBTextParams& params = {}) override;
  std::unique_ptr<TDBQuery> OpenQueryParams(const std::string& statement, const TDBParams& params = {}) override;
  std::string QueryString(const std::string& statement, const std::string& default_value) override;
  int64_t QueryInteger(const std::string& statement, int64_t default_value) override;
  int ReservedA() override { return 0; }
  int ReservedB() override { return 0; }
  bool Exists(const std::string& statement) override;
  int ExecDirect(const std::string& statement) override;
  bool GetTableNames(std::vector<std::string>& list) override;
  bool Vacuum(const std::string& argument) override;

 private:
  bool Open();
  void Close();
  // Runs every statement of the text; the parameters bind to the first one.
  int Run(const std::string& statement, const TDBParams& params);
  std::unique_ptr<TDBQuery> Select(const std::string& statement, const TDBParams& params);
  bool Transaction(const char* what);
  void NoteResult(int rc);
  void NoteError(int rc, const std::string& text);

  std::string driver_dll_ = kSQLiteDll;
  int busy_timeout_ms_ = kDefaultBusyTimeoutMs;
  bool connected_ = false;
  std::shared_ptr<const SQLiteApi> api_;
  void* db_ = nullptr;  // sqlite3*, owned; open while connected_
  int last_error_code_ = 0;
  std::string last_error_text_;
  std::mutex query_lock_;  // serialises OpenQuery (Lock)
};

}  // namespace corvel
