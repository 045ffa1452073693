#pragma once

#include <string>

namespace tarvo::testing {

// The PostgreSQL server that scripts/test-postgres runs for the tests (started by ctest before
// them): the URI of its database, emptied of every table first, so each test starts afresh.
// Tests that use it run one at a time (ctest's lock on the server).
std::string freshPostgresUri();

// Stops the test server (fast: sessions are cut) or starts it again in the same folder; false
// when the script failed.
bool stopTestPostgres();
bool startTestPostgres();

}  // namespace tarvo::testing
