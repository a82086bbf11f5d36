#pragma once
// The one database: initialisation (schema, additive migrations, completion
// back-fill, default palette), connections with the system's settings, and
// the clock.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "db/connection_pool.hpp"

namespace db {

using Connection = core::sql::Connection;

// The schema batch, run before every use of the database.
extern const char* const kSchemaSql;

// Brings the file at `path` to the current schema and default content, then
// closes it. Creates the file when missing (its folder must exist). The
// schema steps are skipped on a file whose record says this build's steps
// left its schema as it is (see db.cpp); the back-fill and the palette
// check run on every call, and write only when they have something to do.
// While a ConnectionPool lives, the file is initialised once per process
// (connection_pool.hpp).
core::Status init(const std::filesystem::path& path);

// Opens a connection with the connection settings (flags, extended result
// codes, 5000 ms busy wait, foreign keys on); does no schema work.
core::Result<Connection> open_connection(const std::filesystem::path& path);

// init + open_connection, as every unit of work starts: the connection that
// initialised the file is the one answered. While a ConnectionPool lives,
// a kept connection that this process initialised the file with is handed
// out again instead.
core::Result<PooledConnection> init_and_open(const std::filesystem::path& path);

// Milliseconds since the Unix epoch; 0 for a clock before 1970.
int64_t now_ms();

// Display text of the last error on a connection.
std::string error_text(const Connection& conn);

// Internal steps, exposed for tests and the connection pool.
// The initialisation on an open connection (init's whole sequence).
core::Status init_connection(Connection& conn);
// The file's user_version and schema_version: another program's schema
// change, or its record of its own steps, changes one of them.
struct SchemaStamp {
  int64_t user_version = 0;
  int64_t schema_version = 0;
  bool operator==(const SchemaStamp&) const = default;
};
core::Result<SchemaStamp> schema_stamp(Connection& conn);
core::Result<std::vector<std::string>> table_column_names(Connection& conn, const std::string& table);
bool has_column(const std::vector<std::string>& columns, const std::string& name);
core::Result<int64_t> palette_slot_count(Connection& conn);
// Rebuilds a full-text table made without the prefix indexes (search_prefix.cpp).
core::Status migrate_search_prefix_index(Connection& conn);
// The statements that rebuild runs, for the digest below.
std::vector<std::string_view> search_prefix_statements();
// A digest of every statement of the schema steps, and the one this build
// records with its revision; init skips those steps only while they agree.
uint32_t init_steps_digest();
uint32_t recorded_init_steps_digest();

}  // namespace db
