// Small helpers over SQLite's C interface that the store's parts share: binding values, reading
// a column, a one-off statement, and the errors a failed statement throws. Each part's own
// statements are in that part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zve::accounts::sql {

void Bind(sqlite3_stmt* s, int i, std::string_view text);
void Bind(sqlite3_stmt* s, int i, std::int64_t value);
void Bind(sqlite3_stmt* s, int i, double value);
std::string Column(sqlite3_stmt* s, int i);

// Throws std::runtime_error when the statement does not compile.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql);

// Owns a one-off statement.
struct Statement {
  Statement(sqlite3* db, const char* sql) : s(Prepare(db, sql)) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* s;
};

// SQLite tells a full disk by its error code; the server tells its traders and stops. Throws
// DiskFull for it, std::runtime_error for anything else.
[[noreturn]] void Fail(int code, const std::string& message);
// Runs statements that return no rows; what: the database's name for the error.
void Exec(sqlite3* db, const char* statements, const std::string& what);

}  // namespace zve::accounts::sql
