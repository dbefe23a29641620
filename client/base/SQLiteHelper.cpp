/*
 * Runs SQL on one SQLite database through function pointers bound from a library loaded at run
 * time. LoadApi finds and binds the library once per name, Open takes the connection from it, and
 * the query and execute methods pass through Run, Select or Transaction. Select copies the whole
 * result into memory before it returns, so a TDBQuery holds no statement open. Each connected
 * operation leaves its outcome in the last error code and text, which is why failure paths save
 * both before a ROLLBACK. A connection must be opened with SetConnected or SetDatabase before
 * statements can run.
 */
#include "client/base/SQLiteHelper.h"

#include <sqlite3.h>  // types and constants only: every entry is bound from the loaded library

#include <cctype>
#include <map>

#include "compat/ascii.h"
#include "compat/debug.h"
#include "compat/library.h"

namespace corvel {

// The entries of the SQLite library that the helper calls.
struct SQLiteApi {
  // Owns the library that the pointers below lead into; they are valid only while it stays loaded.
  std::unique_ptr<compat::Library> library;
  int (*open_v2)(const char*, sqlite3**, int, const char*) = nullptr;
  int (*close_v2)(sqlite3*) = nullptr;
  int (*busy_timeout)(sqlite3*, int) = nullptr;
  int (*extended_errcode)(sqlite3*) = nullptr;
  const char* (*errmsg)(sqlite3*) = nullptr;
  const char* (*errstr)(int) = nullptr;
  int (*extended_result_codes)(sqlite3*, int) = nullptr;
  int (*prepare_v2)(sqlite3*, const char*, int, sqlite3_stmt**, const char**) = nullptr;
  int (*bind_parameter_count)(sqlite3_stmt*) = nullptr;
  int (*bind_text)(sqlite3_stmt*, int, const char*, int, void (*)(void*)) = nullptr;
  int (*bind_int64)(sqlite3_stmt*, int, sqlite3_int64) = nullptr;
  int (*bind_double)(sqlite3_stmt*, int, double) = nullptr;
  int (*bind_null)(sqlite3_stmt*, int) = nullptr;
  int (*step)(sqlite3_stmt*) = nullptr;
  int (*reset)(sqlite3_stmt*) = nullptr;
  int (*clear_bindings)(sqlite3_stmt*) = nullptr;
  int (*finalize)(sqlite3_stmt*) = nullptr;
  int (*column_count)(sqlite3_stmt*) = nullptr;
  int (*column_type)(sqlite3_stmt*, int) = nullptr;
  const unsigned char* (*column_text)(sqlite3_stmt*, int) = nullptr;
  int (*column_bytes)(sqlite3_stmt*, int) = nullptr;
  sqlite3_int64 (*column_int64)(sqlite3_stmt*, int) = nullptr;
  double (*column_double)(sqlite3_stmt*, int) = nullptr;
  int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**) = nullptr;
  void (*free)(void*) = nullptr;
  int (*get_autocommit)(sqlite3*) = nullptr;
};

namespace {

// Takes the slot's type from the pointer itself and passes its address as a plain void**, so one
// table can hold entries of different signatures.
template <class Fn>
compat::EntryBinding Required(const char* name, Fn*& slot) {
  return {name, reinterpret_cast<void**>(&slot), true};
}

std::shared_ptr<const SQLiteApi> BindApi(std::unique_ptr<compat::Library> library, std::string* error) {
  // The table below holds addresses inside this object, so it is created first and stays in place
  // while the entries are filled in.
  auto api = std::make_shared<SQLiteApi>();
  const compat::EntryBinding table[] = {
      Required("sqlite3_open_v2", api->open_v2),
      Required("sqlite3_close_v2", api->close_v2),
      Required("sqlite3_busy_timeout", api->busy_timeout),
      Required("sqlite3_extended_errcode", api->extended_errcode),
      Required("sqlite3_errmsg", api->errmsg),
      Required("sqlite3_errstr", api->errstr),
      Required("sqlite3_extended_result_codes", api->extended_result_codes),
      Required("sqlite3_prepare_v2", api->prepare_v2),
      Required("sqlite3_bind_parameter_count", api->bind_parameter_count),
      Required("sqlite3_bind_text", api->bind_text),
      Required("sqlite3_bind_int64", api->bind_int64),
      Required("sqlite3_bind_double", api->bind_double),
      Required("sqlite3_bind_null", api->bind_null),
      Required("sqlite3_step", api->step),
      Required("sqlite3_reset", api->reset),
      Required("sqlite3_clear_bindings", api->clear_bindings),
      Required("sqlite3_finalize", api->finalize),
      Required("sqlite3_column_count", api->column_count),
      Required("sqlite3_column_type", api->column_type),
      Required("sqlite3_column_text", api->column_text),
      Required("sqlite3_column_bytes", api->column_bytes),
      Required("sqlite3_column_int64", api->column_int64),
      Required("sqlite3_column_double", api->column_double),
      Required("sqlite3_exec", api->exec),
      Required("sqlite3_free", api->free),
      Required("sqlite3_get_autocommit", api->get_autocommit),
  };
  std::vector<std::string> missing;
  // The missing names are gathered into one message, so an unsuitable library is explained in a
  // single trace. error is written without a test and must not be null.
  if (!compat::BindEntries(*library, table, &missing)) {
    *error = "bind " + library->path() + ": missing";
    for (const auto& m : missing) *error += " " + m;
    return nullptr;
  }
  // Moved in last, because the binding and the error text above still use library.
  api->library = std::move(library);
  return api;
}

bool IsSystemName(const std::string& name) {
  return compat::AsciiEqualNoCase(name, kSQLiteDll);
}

// One binding per library name for the whole process; libraries stay loaded until the end.
std::shared_ptr<const SQLiteApi> LoadApi(const std::string& name, std::string* error) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const SQLiteApi>> loaded;  // guarded by lock
  // Held while loading as well, so two threads that ask for the same name at once cannot bind it
  // twice.
  std::lock_guard<std::mutex> guard(lock);
  // The key is the name as given: an empty name and the system name have separate entries although
  // they follow the same search.
  if (auto it = loaded.find(name); it != loaded.end()) return it->second;
  std::unique_ptr<compat::Library> library;
  if (name.empty() || IsSystemName(name)) {
    // This first try passes no error pointer, so when both fail the caller reads why the default
    // library did not load.
    library = compat::Library::Load(kSQLiteDll);
    if (!library) library = compat::Library::Load(kDefaultSQLiteLibrary, error);
  } else {
    library = compat::Library::Load(name, error);
  }
  if (!library) return nullptr;
  auto api = BindApi(std::move(library), error);
  // Only a success is remembered; after a failure the next call tries again.
  if (api) loaded.emplace(name, api);
  return api;
}

// Binds the values by position and stops at the first failure. The number of values must match the
// statement's parameters exactly: two values for three parameters give SQLITE_RANGE before
// anything is bound.
int BindAll(const SQLiteApi& api, sqlite3_stmt* st, const TDBParams& params) {
  const int count = api.bind_parameter_count(st);
  if (static_cast<int>(params.size()) != count) return SQLITE_RANGE;
  for (int i = 0; i < count; ++i) {
    const TDBValue& v = params[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    // SQLite counts parameters from 1 and the vector from 0, hence i + 1. SQLITE_TRANSIENT makes
    // SQLite copy the text, so params need not outlive the call.
    if (const auto* s = std::get_if<std::string>(&v))
      rc = api.bind_text(st, i + 1, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    else if (const auto* n = std::get_if<int64_t>(&v))
      rc = api.bind_int64(st, i + 1, *n);
    else if (const auto* d = std::get_if<double>(&v))
      rc = api.bind_double(st, i + 1, *d);
    else
      rc = api.bind_null(st, i + 1);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Each value is bound as text, even when it looks like a number; a column's own type affinity
// decides how it is stored.
TDBParams TextParams(const TDBTextParams& params) {
  return TDBParams(params.begin(), params.end());
}

// Owns one prepared statement.
class Statement {
 public:
  Statement(const SQLiteApi& api, sqlite3_stmt* st) : api_(api), st_(st) {}
  ~Statement() {
    // Runs on every way out of the enclosing block, so the early returns after a failed bind or
    // step do not leak the statement.
    if (st_) api_.finalize(st_);
  }
  // Two owners would finalize the same statement twice, so copying is ruled out.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return st_; }

 private:
  // Only a reference: the bound library must outlive the statement. The helper's api_ member sees
  // to that.
  const SQLiteApi& api_;
  sqlite3_stmt* st_;
};

}  // namespace

// Only keeps the name; nothing is loaded or opened yet.
TSQLiteHelper::TSQLiteHelper(const std::string& database) {
  database_ = database;
}

TSQLiteHelper::~TSQLiteHelper() {
  Close();
}

// Has to come before the first successful open: Open keeps the library it has once loaded, and a
// later path is not looked at.
void TSQLiteHelper::SetDriverDll(const std::string& path) {
  driver_dll_ = path;
}

// Kept for later opens and also applied at once to a connection that is already open.
void TSQLiteHelper::SetBusyTimeout(int timeout_ms) {
  busy_timeout_ms_ = timeout_ms;
  if (db_) api_->busy_timeout(static_cast<sqlite3*>(db_), busy_timeout_ms_);
}

void TSQLiteHelper::SetConnected(bool on) {
  if (on == connected_) return;
  if (on) {
    // A failed open leaves connected_ false, so calling again with true makes a new attempt.
    connected_ = Open();
  } else {
    Close();
    connected_ = false;
  }
}

// OpenQuery takes this same mutex, which is not recursive: a thread that holds it must not call
// OpenQuery. The release has to come from the thread that locked it.
void TSQLiteHelper::Lock(bool enter) {
  if (enter)
    query_lock_.lock();
  else
    query_lock_.unlock();
}

bool TSQLiteHelper::Open() {
  std::string error;
  // Kept across closing and reopening, so changing the database does not load the library again.
  if (!api_) api_ = LoadApi(driver_dll_, &error);
  if (!api_) {
    NoteError(SQLITE_CANTOPEN, "load SQLite: " + error);
    return false;
  }
  sqlite3* db = nullptr;
  const int rc = api_->open_v2(database_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite can return a handle even when opening fails. That handle carries the detailed message
  // and still has to be closed; without one, the general text for the code is used.
  if (rc != SQLITE_OK) {
    NoteError(rc, "open " + database_ + ": " + (db ? api_->errmsg(db) : api_->errstr(rc)));
    if (db) api_->close_v2(db);
    return false;
  }
  // From here on result codes carry the extended detail, so a comparison with a basic error code
  // would need the low byte only.
  api_->extended_result_codes(db, 1);
  api_->busy_timeout(db, busy_timeout_ms_);
  // Set only after the open succeeded, so a non-null db_ means a usable connection.
  db_ = db;
  NoteResult(SQLITE_OK);
  return true;
}

// Clearing the pointer makes a second call do nothing. connected_ is left to the callers.
void TSQLiteHelper::Close() {
  if (db_) api_->close_v2(static_cast<sqlite3*>(db_));
  db_ = nullptr;
}

void TSQLiteHelper::SetDatabase(const std::string& file) {
  if (file == database_) return;
  database_ = file;
  // Read before Close clears db_. An empty name is opened only when a connection was open before;
  // any other new name is opened in either case.
  const bool was_open = db_ != nullptr;
  Close();
  connected_ = false;
  if (was_open || !file.empty()) connected_ = Open();
}

void TSQLiteHelper::NoteResult(int rc) {
  // SQLITE_DONE and SQLITE_ROW report progress rather than failure, so they are stored as 0. The
  // text is cleared only then; failures go through NoteError, which sets both.
  last_error_code_ = rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : rc;
  if (last_error_code_ == 0) last_error_text_.clear();
}

void TSQLiteHelper::NoteError(int rc, const std::string& text) {
  last_error_code_ = rc;
  last_error_text_ = text;
}

// Runs each statement in the text in turn, and stops at the first failure. What ran before the
// failure stays done unless the caller has a transaction around it, as ExecSQLParams does.
int TSQLiteHelper::Run(const std::string& statement, const TDBParams& params) {
  if (!db_) {
    NoteError(SQLITE_MISUSE, "not connected: " + database_);
    return SQLITE_MISUSE;
  }
  auto* db = static_cast<sqlite3*>(db_);
  const char* tail = statement.c_str();
  bool first = true;
  while (tail && *tail) {
    sqlite3_stmt* raw = nullptr;
    // Compiles one statement and moves tail behind it: for "A; B" the first pass leaves tail at "
    // B".
    int rc = api_->prepare_v2(db, tail, -1, &raw, &tail);
    if (rc != SQLITE_OK) {
      NoteError(api_->extended_errcode(db), std::string("prepare: ") + api_->errmsg(db));
      return rc;
    }
    if (!raw) break;  // only blanks or a comment remained
    Statement st(*api_, raw);
    // The parameters belong to the first statement. Later ones get an empty list, so a later
    // statement with placeholders fails with SQLITE_RANGE.
    rc = BindAll(*api_, raw, first ? params : TDBParams{});
    if (rc != SQLITE_OK) {
      NoteError(rc, "bind: the parameters do not match the statement");
      return rc;
    }
    first = false;
    // Rows are stepped over and dropped; a statement that returns rows still has to run to its end
    // to take full effect.
    do rc = api_->step(raw);
    while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      NoteError(api_->extended_errcode(db), std::string("step: ") + api_->errmsg(db));
      return rc;
    }
  }
  NoteResult(SQLITE_OK);
  return SQLITE_OK;
}

std::unique_ptr<TDBQuery> TSQLiteHelper::Select(const std::string& statement, const TDBParams& params) {
  if (!db_) {
    NoteError(SQLITE_MISUSE, "not connected: " + database_);
    return nullptr;
  }
  auto* db = static_cast<sqlite3*>(db_);
  sqlite3_stmt* raw = nullptr;
  // No tail is asked for, so only the first statement of the text runs and anything behind it is
  // ignored.
  int rc = api_->prepare_v2(db, statement.c_str(), -1, &raw, nullptr);
  // A text of blanks or comments compiles without error but gives no statement; it is reported as
  // SQLITE_MISUSE, since SQLite itself has no error to show.
  if (rc != SQLITE_OK || !raw) {
    NoteError(rc != SQLITE_OK ? api_->extended_errcode(db) : SQLITE_MISUSE,
              std::string("prepare: ") + (rc != SQLITE_OK ? api_->errmsg(db) : "empty statement"));
    return nullptr;
  }
  Statement st(*api_, raw);
  rc = BindAll(*api_, raw, params);
  if (rc != SQLITE_OK) {
    NoteError(rc, "bind: the parameters do not match the statement");
    return nullptr;
  }
  std::vector<std::vector<TDBValue>> rows;
  const int columns = api_->column_count(raw);
  while ((rc = api_->step(raw)) == SQLITE_ROW) {
    // Each value starts as the default TDBValue, and a NULL column leaves it so.
    std::vector<TDBValue> row(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (api_->column_type(raw, c)) {
        case SQLITE_INTEGER:
          row[static_cast<size_t>(c)] = static_cast<int64_t>(api_->column_int64(raw, c));
          break;
        case SQLITE_FLOAT:
          row[static_cast<size_t>(c)] = api_->column_double(raw, c);
          break;
        case SQLITE_NULL:
          break;
        default: {
          // The text is fetched before its length: column_text may convert the value, and
          // column_bytes then gives the length of the converted form. Taking the length along
          // keeps zero bytes inside the value. Blobs come this way too.
          const auto* text = api_->column_text(raw, c);
          const int bytes = api_->column_bytes(raw, c);
          row[static_cast<size_t>(c)] = std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  // An error partway discards the rows read so far, so a caller gets the complete result or null,
  // not a part of it.
  if (rc != SQLITE_DONE) {
    NoteError(api_->extended_errcode(db), std::string("step: ") + api_->errmsg(db));
    return nullptr;
  }
  NoteResult(SQLITE_OK);
  return std::make_unique<TDBQuery>(std::move(rows));
}

// Runs BEGIN, COMMIT or ROLLBACK; the command is put in front of the error text. A success leaves
// the last error as it was, so the callers record the final outcome themselves.
bool TSQLiteHelper::Transaction(const char* what) {
  if (!db_) {
    NoteError(SQLITE_MISUSE, "not connected: " + database_);
    return false;
  }
  auto* db = static_cast<sqlite3*>(db_);
  if (api_->exec(db, what, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  NoteError(api_->extended_errcode(db), std::string(what) + ": " + api_->errmsg(db));
  return false;
}

bool TSQLiteHelper::ExecBatch(const std::vector<std::string>& statements) {
  // IMMEDIATE takes the write lock at once (waiting up to the busy time-out), so no statement of
  // the batch can meet a lock upgrade that SQLite refuses without waiting.
  if (!Transaction("BEGIN IMMEDIATE")) return false;
  // Run notes each failure, but the success recorded after COMMIT clears it. True therefore means
  // that the batch was committed, not that every statement worked.
  for (const auto& s : statements) Run(s, {});  // a failing statement is skipped
  if (!Transaction("COMMIT")) {
    // Copied first, because a failing ROLLBACK would overwrite the error that explains the COMMIT.
    const std::string error = last_error_text_;
    compat::TraceError("Commit: " + error);
    const int code = last_error_code_;
    Transaction("ROLLBACK");
    NoteError(code, error);
    return false;
  }
  NoteResult(SQLITE_OK);
  return true;
}

// Compiles the statement once and runs it for each row inside one transaction, which saves a
// compile and a commit per row. A row that fails is left out while the others are kept: if the
// second of three breaks a constraint, Stored becomes true, false, true.
bool TSQLiteHelper::ExecBatchParams(const std::string& statement, const std::vector<TDBParams>& rows,
                                    std::vector<bool>* Stored) {
  // Filled before the first return, so after a failure each row reads as not stored.
  if (Stored) Stored->assign(rows.size(), false);
  if (!db_) {
    NoteError(SQLITE_MISUSE, "not connected: " + database_);
    return false;
  }
  auto* db = static_cast<sqlite3*>(db_);
  if (!Transaction("BEGIN IMMEDIATE")) return false;
  sqlite3_stmt* raw = nullptr;
  if (api_->prepare_v2(db, statement.c_str(), -1, &raw, nullptr) != SQLITE_OK || !raw) {
    NoteError(api_->extended_errcode(db), std::string("prepare: ") + api_->errmsg(db));
    Transaction("ROLLBACK");
    return false;
  }
  // Kept apart from Stored until COMMIT succeeds, since a rollback undoes the rows that did run.
  std::vector<bool> ran(rows.size(), false);
  {
    // The enclosing block finalizes the statement before COMMIT.
    Statement st(*api_, raw);
    // A row counts when its first step gives SQLITE_DONE, so the statement should be one that
    // returns no rows, such as an INSERT.
    for (size_t i = 0; i < rows.size(); ++i) {
      // A failing row is skipped.
      if (BindAll(*api_, raw, rows[i]) == SQLITE_OK) ran[i] = api_->step(raw) == SQLITE_DONE;
      // SQLite refuses new bindings on a statement that has been stepped and not reset. A reset
      // keeps the old bindings, so they are cleared separately and no value carries over to the
      // next row.
      api_->reset(raw);
      api_->clear_bindings(raw);
    }
  }
  if (!Transaction("COMMIT")) {
    const std::string error = last_error_text_;
    const int code = last_error_code_;
    compat::TraceError("Commit: " + error);
    Transaction("ROLLBACK");
    NoteError(code, error);
    return false;
  }
  if (Stored) *Stored = std::move(ran);
  NoteResult(SQLITE_OK);
  return true;
}

bool TSQLiteHelper::ExecSQL(const std::string& statement, const TDBTextParams& params) {
  return ExecSQLParams(statement, TextParams(params));
}

// Makes the whole text one unit: if any of its statements fails, the earlier ones are undone.
// SQLite does not nest BEGIN, so this must not be called while a transaction is open on the
// connection.
bool TSQLiteHelper::ExecSQLParams(const std::string& statement, const TDBParams& params) {
  if (!Transaction("BEGIN IMMEDIATE")) return false;
  const int rc = Run(statement, params);
  if (rc != SQLITE_OK) {
    // Saved because the ROLLBACK can fail too and would then replace the reason the caller needs.
    const int code = last_error_code_;
    const std::string text = last_error_text_;
    Transaction("ROLLBACK");
    NoteError(code, text);
    return false;
  }
  if (!Transaction("COMMIT")) {
    const int code = last_error_code_;
    const std::string text = last_error_text_;
    Transaction("ROLLBACK");
    NoteError(code, text);
    return false;
  }
  return true;
}

std::unique_ptr<TDBQuery> TSQLiteHelper::OpenQueryLines(const std::vector<std::string>& lines,
                                                        const TDBTextParams& params) {
  std::string text;
  // The line break keeps the last word of one line apart from the first of the next, and ends a
  // "--" comment at its own line.
  for (const auto& line : lines) text += line + "\n";
  return Select(text, TextParams(params));
}

std::unique_ptr<TDBQuery> TSQLiteHelper::OpenQuery(const std::string& statement, const TDBTextParams& params) {
  // Also covers the trace below, so another OpenQuery cannot change the error text in between. The
  // other query methods do not take this lock.
  std::lock_guard<std::mutex> guard(query_lock_);
  auto query = Select(statement, TextParams(params));
  if (!query) compat::TraceError("OpenSQL: " + last_error_text_);
  return query;
}

std::unique_ptr<TDBQuery> TSQLiteHelper::OpenQueryParams(const std::string& statement, const TDBParams& params) {
  return Select(statement, params);
}

std::string TSQLiteHelper::QueryString(const std::string& statement, const std::string& default_value) {
  auto query = Select(statement, {});
  // A failed query and an empty result both give the default; the last error code tells them
  // apart, being 0 after an empty result.
  if (!query || query->Eof()) return default_value;
  return query->AsString(0);
}

int64_t TSQLiteHelper::QueryInteger(const std::string& statement, int64_t default_value) {
  auto query = Select(statement, {});
  if (!query || query->Eof()) return default_value;
  return query->AsInteger(0);
}

// Meant for a statement whose first column is a number, such as SELECT count(*). A failed query
// also gives false.
bool TSQLiteHelper::Exists(const std::string& statement) {
  return QueryInteger(statement, 0) > 0;
}

int TSQLiteHelper::ExecDirect(const std::string& statement) {
  if (!db_) return SQLITE_MISUSE;
  // No transaction is put around the text, so each statement commits by itself unless the caller
  // has begun one.
  const int rc = api_->exec(static_cast<sqlite3*>(db_), statement.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    NoteError(api_->extended_errcode(static_cast<sqlite3*>(db_)), api_->errmsg(static_cast<sqlite3*>(db_)));
  else
    NoteResult(rc);
  return rc;
}

// Lists SQLite's own tables, such as sqlite_sequence, when the database has them. A database
// without tables gives false, just as a failed query does.
bool TSQLiteHelper::GetTableNames(std::vector<std::string>& list) {
  list.clear();
  auto query = Select("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", {});
  if (!query) return false;
  for (; !query->Eof(); query->Next()) list.push_back(query->AsString(0));
  return !list.empty();
}

bool TSQLiteHelper::Vacuum(const std::string& argument) {
  // Goes through Run and not ExecSQL, because SQLite refuses VACUUM inside a transaction.
  return Run("VACUUM " + argument, {}) == SQLITE_OK;
}

bool TSQLiteHelper::ClearTable(const std::string& table) {
  // A table name cannot be bound as a parameter, so it is joined into the text and must already be
  // valid SQL, quoted where needed. The rows go; the table itself stays.
  return ExecSQL("DELETE FROM " + table);
}

}  // namespace corvel
