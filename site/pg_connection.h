#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

struct pg_conn;
struct pg_result;

namespace tarvo {

// One answer of the server, freed with the object.
class PgResult {
 public:
  explicit PgResult(pg_result* result) : result_(result, &clear) {}
  int rows() const;
  // The value in row `row`, column `column` as the server sent it (text format, or the bytes
  // themselves for a binary result); none for NULL.
  std::optional<std::string> value(int row, int column) const;

 private:
  static void clear(pg_result* result);
  std::unique_ptr<pg_result, void (*)(pg_result*)> result_;
};

// A parameter as sent to the server: in text form (parsed by the statement's type: numbers), or
// binary: the bytes themselves, for text and bytea columns, any length and any content.
struct PgParam {
  std::string_view value;
  bool binary = false;
};

// One connection to a PostgreSQL server through libpq, closed with the object. Statements are
// prepared by name once per connection and run with parameters only, so no value ever becomes
// SQL. Results come back in binary form: text columns are their bytes, numbers are cast to text
// by the statements themselves. Not for several threads at once.
class PgConnection {
 public:
  // Connects to `uri` (any libpq connection string or URI); gives up after 5 s unless the URI
  // sets its own connect_timeout.
  [[nodiscard]] static Result<PgConnection> connect(const std::string& uri);

  // Prepares `sql` under `name` on this connection.
  [[nodiscard]] Result<void> prepare(const char* name, const char* sql);
  // Runs the statement prepared as `name` with `params`.
  [[nodiscard]] Result<PgResult> run(const char* name, std::initializer_list<PgParam> params);
  // Runs SQL that takes no parameters (transaction control, schema).
  [[nodiscard]] Result<PgResult> exec(const char* sql);
  // Whether the connection was lost and must be made anew.
  bool broken() const;

 private:
  explicit PgConnection(pg_conn* conn) : conn_(conn, &finish) {}
  static void finish(pg_conn* conn);
  [[nodiscard]] Result<PgResult> checked(pg_result* result, std::string_view what);
  std::unique_ptr<pg_conn, void (*)(pg_conn*)> conn_;
};

// Whether `db` names a PostgreSQL database (a postgres:// or postgresql:// URI) rather than an
// SQLite file.
bool isPostgresUri(std::string_view db);

// `uri` fit to be shown or logged: the scheme and the host part only, never a password.
std::string shownPostgresUri(std::string_view uri);

}  // namespace tarvo
