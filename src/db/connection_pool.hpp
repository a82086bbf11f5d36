#pragma once
// Connections kept by a long-lived process (the desktop program, the
// development server, the tool servers): while a ConnectionPool lives,
// db::init_and_open hands out connections that stay open between units of
// work, a few per database file, and db::init initialises a file once per
// process. Without one (the one-call command line), every unit of work opens
// and initialises its own connection.
//
// Before a kept connection is handed out again it is checked against the
// file: when the path names another file than the one it was opened on (the
// data folder was deleted or replaced), every kept connection of that path
// is closed and a new one opened and initialised; when another program
// changed the schema or its record (the file's user_version or
// schema_version moved), the initialisation runs again on it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/sqlite.hpp"

namespace db {

struct Shelf;  // one database file's kept connections

// A connection answered by db::init_and_open. Destroyed with no transaction
// open and no statement in the middle of its rows, inside a ConnectionPool's
// life, it goes back to be handed out again; otherwise it is closed like any
// connection. Statements prepared on it end before it does.
class PooledConnection : public core::sql::Connection {
 public:
  explicit PooledConnection(core::sql::Connection conn, std::shared_ptr<Shelf> shelf = nullptr,
                            uint64_t generation = 0);
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& o) noexcept;
  ~PooledConnection();

 private:
  void give_back() noexcept;
  std::shared_ptr<Shelf> shelf_;
  uint64_t generation_ = 0;
};

// Keeps connections for the process while it lives; one at a time (a second
// one while the first lives throws std::logic_error). Its end closes the
// idle connections; those in use are closed when their holders end.
class ConnectionPool {
 public:
  // Idle connections kept per database file; more in use at once are closed
  // when they are done.
  static constexpr size_t kIdlePerFile = 8;

  explicit ConnectionPool(size_t idle_per_file = kIdlePerFile);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
};

}  // namespace db
