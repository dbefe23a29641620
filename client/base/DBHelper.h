#pragma once
// The database door of the client: a fixed set of operations, so that another database could be
// put behind the same interface. Every operation answers failure by its result and never throws.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvel {

// One value bound to a statement parameter or read from a field.
using TDBValue = std::variant<std::monostate, int64_t, double, std::string>;
// A typed parameter set, bound in order to the statement's "?" placeholders.
using TDBParams = std::vector<TDBValue>;
// A parameter set from its values, in order.
template <class... Args>
TDBParams MakeParams(Args&&... args) {
  TDBParams params;
  params.reserve(sizeof...(args));
  (params.emplace_back(std::forward<Args>(args)), ...);
  return params;
}
// Text parameters, each bound as a string, in order.
using TDBTextParams = std::vector<std::string>;

// A result set with a row cursor. The rows are read when the query opens, so a query outlives
// every lock of its helper; the caller owns it and frees it before the helper.
class TDBQuery {
 public:
  explicit TDBQuery(std::vector<std::vector<TDBValue>> rows) : rows_(std::move(rows)) {}

  bool Eof() const { return cursor_ >= rows_.size(); }
  void Next() {
    if (cursor_ < rows_.size()) ++cursor_;
  }
  bool IsEmpty() const { return rows_.empty(); }
  int RecordCount() const { return static_cast<int>(rows_.size()); }

  // Fields of the current row by position; a missing field or NULL reads as "", 0 or 0.0.
  bool IsNull(int field) const;
  std::string AsString(int field) const;
  int64_t AsInteger(int field) const;
  double AsFloat(int field) const;

 private:
  const TDBValue* Field(int field) const;
  std::vector<std::vector<TDBValue>> rows_;
  size_t cursor_ = 0;
};

class TDBHelper {
 public:
  virtual ~TDBHelper() = default;

  virtual void SetDatabase(const std::string& file) { database_ = file; }
  virtual bool ExecBatch(const std::vector<std::string>& statements) = 0;
  virtual bool ExecSQL(const std::string& statement, const TDBTextParams& params = {}) = 0;
  virtual bool ExecSQLParams(const std::string& statement, const TDBParams& params = {}) = 0;
  virtual std::unique_ptr<TDBQuery> OpenQueryLines(const std::vector<std::string>& lines,
                                                   const TDBTextParams& params = {}) = 0;
  virtual std::unique_ptr<TDBQuery> OpenQuery(const std::string& statement, const TDBTextParams& params = {}) = 0;
  virtual std::unique_ptr<TDBQuery> OpenQueryParams(const std::string& statement, const TDBParams& params = {}) = 0;
  virtual std::string QueryString(const std::string& statement, const std::string& default_value) = 0;
  virtual int64_t QueryInteger(const std::string& statement, int64_t default_value) = 0;
  virtual int ReservedA() = 0;
  virtual int ReservedB() = 0;
  virtual bool Exists(const std::string& statement) = 0;
  // The database's own result code of the direct execution.
  virtual int ExecDirect(const std::string& statement) = 0;
  virtual bool GetTableNames(std::vector<std::string>& list) = 0;
  virtual bool Vacuum(const std::string& argument) = 0;

  const std::string& database() const { return database_; }

 protected:
  std::string database_;
};

}  // namespace corvel
