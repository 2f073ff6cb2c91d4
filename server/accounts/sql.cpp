// The SQLite helpers the store's parts share; every statement binds its values as parameters.
#include "server/accounts/sql.h"

#include <sqlite3.h>

#include <stdexcept>

#include "server/accounts/types.h"

namespace zve::accounts::sql {

// Wraps SQLite's C calls so that text goes in and out as C++ strings and failures in preparing or
// executing SQL become exceptions. Prepare makes the statement that a Statement owns and
// finalizes, while Exec runs SQL directly and leaves the choice of exception to Fail.
// SQLITE_TRANSIENT has SQLite copy bound text, so the caller's view may end before the statement
// runs.
void Bind(sqlite3_stmt* s, int i, std::string_view text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void Bind(sqlite3_stmt* s, int i, std::int64_t value) {
  sqlite3_bind_int64(s, i, value);
}
void Bind(sqlite3_stmt* s, int i, double value) {
  sqlite3_bind_double(s, i, value);
}

// NULL comes back as an empty string. The byte count keeps text with embedded zeros whole.
std::string Column(sqlite3_stmt* s, int i) {
  const auto* text = sqlite3_column_text(s, i);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
              : std::string();
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("bad statement: ") + sqlite3_errmsg(db));
  }
  return s;
}

Statement::~Statement() {
  sqlite3_finalize(s);
}

void Fail(int code, const std::string& message) {
  // Extended codes keep the primary code in their low byte: 266, a read error, masks to 10,
  // SQLITE_IOERR.
  if ((code & 0xff) == SQLITE_FULL) throw DiskFull("the disk is full: " + message);
  throw std::runtime_error(message);
}

void Exec(sqlite3* db, const char* statements, const std::string& what) {
  char* error = nullptr;
  if (const int rc = sqlite3_exec(db, statements, nullptr, nullptr, &error); rc != SQLITE_OK) {
    // Copied before the free, since Fail throws and does not return here.
    const std::string message = error ? error : "unknown";
    sqlite3_free(error);
    Fail(rc, "database " + what + ": " + message);
  }
}

}  // namespace zve::accounts::sql
