/*
 * Reads the current row of an in-memory result set and converts its values to the type the caller
 * asks for. The readers go through Field, which answers null past the last row or outside the
 * row's width, and then try the stored type first and the other types after it.
 */
#include "client/base/DBHelper.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace corvel {

const TDBValue* TDBQuery::Field(int field) const {
  if (Eof() || field < 0 || static_cast<size_t>(field) >= rows_[cursor_].size()) return nullptr;
  return &rows_[cursor_][static_cast<size_t>(field)];
}

bool TDBQuery::IsNull(int field) const {
  const TDBValue* v = Field(field);
  return v == nullptr || std::holds_alternative<std::monostate>(*v);
}

std::string TDBQuery::AsString(int field) const {
  const TDBValue* v = Field(field);
  if (v == nullptr) return {};
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  if (const auto* i = std::get_if<int64_t>(v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(v)) {
    char buf[32];
    // Gives the shortest text that reads back to the same double, whatever the locale: 45000.5
    // becomes "45000.5".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    return ec == std::errc() ? std::string(buf, end) : std::string();
  }
  return {};
}

int64_t TDBQuery::AsInteger(int field) const {
  const TDBValue* v = Field(field);
  if (v == nullptr) return 0;
  if (const auto* i = std::get_if<int64_t>(v)) return *i;
  // Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2.
  if (const auto* d = std::get_if<double>(v)) return static_cast<int64_t>(std::trunc(*d));
  // Takes the leading number: "12ab" gives 12, "ab" gives 0.
  if (const auto* s = std::get_if<std::string>(v)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

double TDBQuery::AsFloat(int field) const {
  const TDBValue* v = Field(field);
  if (v == nullptr) return 0;
  if (const auto* d = std::get_if<double>(v)) return *d;
  if (const auto* i = std::get_if<int64_t>(v)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(v)) return std::strtod(s->c_str(), nullptr);
  return 0;
}

}  // namespace corvel
