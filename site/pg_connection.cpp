#include "site/pg_connection.h"

#include <libpq-fe.h>

#include <vector>

namespace tarvo {
namespace {

// libpq's messages end in a line break; a dated log line has its own.
std::string trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "no answer from the server" : text;
}

}  // namespace

int PgResult::rows() const { return PQntuples(result_.get()); }

std::optional<std::string> PgResult::value(int row, int column) const {
  if (row >= rows() || column >= PQnfields(result_.get()) ||
      PQgetisnull(result_.get(), row, column))
    return std::nullopt;
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

void PgResult::clear(pg_result* result) { PQclear(result); }

void PgConnection::finish(pg_conn* conn) { PQfinish(conn); }

Result<PgConnection> PgConnection::connect(const std::string& uri) {
  // The URI is expanded after the defaults, so its own settings win over them.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"5", "tarvo-site", uri.c_str(), nullptr};
  pg_conn* conn = PQconnectdbParams(keys, values, 1);
  if (!conn) return fail("connect: out of memory");
  PgConnection connection(conn);
  if (PQstatus(conn) != CONNECTION_OK) return fail("connect: " + trimmed(PQerrorMessage(conn)));
  // The server's notices ("already exists, skipping") are no errors; libpq would print each
  // on standard error.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  return connection;
}

Result<PgResult> PgConnection::checked(pg_result* result, std::string_view what) {
  PgResult owned(result);
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return owned;
  return fail(std::string(what) + ": " +
              trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_.get())));
}

Result<void> PgConnection::prepare(const char* name, const char* sql) {
  auto prepared = checked(PQprepare(conn_.get(), name, sql, 0, nullptr), name);
  if (!prepared) return std::unexpected(prepared.error());
  return {};
}

Result<PgResult> PgConnection::run(const char* name, std::initializer_list<PgParam> params) {
  // Text-form values are read up to a zero byte, so each gets a copy that ends in one; binary
  // ones are sent with their length.
  std::vector<std::string> texts;
  texts.reserve(params.size());
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const PgParam& p : params) {
    if (p.binary) {
      values.push_back(p.value.data());
    } else {
      texts.emplace_back(p.value);
      values.push_back(texts.back().c_str());
    }
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  // Binary results: the exact bytes of each value back.
  return checked(PQexecPrepared(conn_.get(), name, static_cast<int>(values.size()), values.data(),
                                lengths.data(), formats.data(), 1),
                 name);
}

Result<PgResult> PgConnection::exec(const char* sql) {
  return checked(PQexec(conn_.get(), sql), sql);
}

bool PgConnection::broken() const { return PQstatus(conn_.get()) != CONNECTION_OK; }

bool isPostgresUri(std::string_view db) {
  return db.starts_with("postgres://") || db.starts_with("postgresql://");
}

std::string shownPostgresUri(std::string_view uri) {
  const size_t scheme = uri.find("://") + 3;
  std::string_view rest = uri.substr(scheme);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return std::string(uri.substr(0, scheme)) + std::string(rest);
}

}  // namespace tarvo
