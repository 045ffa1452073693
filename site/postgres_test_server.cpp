/*
 * Connects to the tests' PostgreSQL server to empty it, and runs scripts/test-postgres to stop or
 * restart it. A failure is recorded with ADD_FAILURE, which does not end the calling test.
 */
#include "site/postgres_test_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
#include "site/pg_connection.h"

namespace tarvo::testing {
namespace {

const std::string kDir = TARVO_TEST_POSTGRES_DIR;

bool runScript(const char* action) {
  ProcessOutput ran =
      runProcess(std::chrono::seconds(30), std::string(TARVO_SOURCE_DIR) + "/scripts/test-postgres",
                 {action, kDir});
  if (ran.error) ADD_FAILURE() << ran.error->message << ": " << ran.output;
  return !ran.error;
}

}  // namespace

std::string freshPostgresUri() {
  const std::string uri = "postgresql:///postgres?host=" + kDir + "&user=postgres";
  auto conn = PgConnection::connect(uri);
  if (!conn) {
    ADD_FAILURE() << "the test PostgreSQL server (scripts/test-postgres) is not running: "
                  << conn.error().message;
    return uri;
  }
  // CASCADE drops the tables and whatever else the schema holds; public is created again because
  // unqualified table names need a schema to land in.
  if (auto emptied = conn->exec("DROP SCHEMA public CASCADE; CREATE SCHEMA public"); !emptied)
    ADD_FAILURE() << emptied.error().message;
  return uri;
}

bool stopTestPostgres() { return runScript("stop"); }
bool startTestPostgres() { return runScript("restart"); }

}  // namespace tarvo::testing
