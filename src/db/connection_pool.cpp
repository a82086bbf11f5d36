#include "db/connection_pool.hpp"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/db.hpp"

namespace db {

namespace {

// The file a path names now: its device and inode, none when it is missing.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace

struct Shelf {
  std::mutex mu;
  size_t cap = 0;
  bool closed = false;
  // Raised whenever the path turns out to name another file: connections
  // handed out before are then closed instead of coming back.
  uint64_t generation = 0;
  std::optional<FileId> file;
  // The file's stamp once this process initialised it, for the current
  // generation; none until then.
  std::optional<SchemaStamp> stamp;
  std::vector<core::sql::Connection> idle;

  // The path names `now`: when that is not the file of the kept connections,
  // they go to `stale` (to be closed outside the lock) and the file counts
  // as not initialised.
  void follow_file_locked(const std::optional<FileId>& now, std::vector<core::sql::Connection>& stale) {
    if (file == now) return;
    for (auto& c : idle) stale.push_back(std::move(c));
    idle.clear();
    stamp.reset();
    file = now;
    ++generation;
  }
};

namespace {

// The pool of the process, when one lives.
struct Pools {
  size_t cap = 0;
  std::unordered_map<std::string, std::shared_ptr<Shelf>> shelves;
};

struct Current {
  std::mutex mu;
  std::optional<Pools> pools;
};

Current& current() {
  static Current c;
  return c;
}

std::shared_ptr<Shelf> shelf_for(const std::filesystem::path& path) {
  Current& c = current();
  std::lock_guard lock(c.mu);
  if (!c.pools) return nullptr;
  auto& slot = c.pools->shelves[path.string()];
  if (!slot) {
    slot = std::make_shared<Shelf>();
    slot->cap = c.pools->cap;
  }
  return slot;
}

// Only a connection left as it was handed out is kept: no transaction open
// and no statement in the middle of its rows (which would hold a read
// transaction). Statements that are merely prepared stay: the full-text
// engine keeps its own on the connection.
bool left_idle(sqlite3* db) {
  if (sqlite3_get_autocommit(db) == 0) return false;
  for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st != nullptr; st = sqlite3_next_stmt(db, st)) {
    if (sqlite3_stmt_busy(st) != 0) return false;
  }
  return true;
}

core::Result<core::sql::Connection> open_and_init(const std::filesystem::path& path) {
  auto conn = open_connection(path);
  if (!conn) return conn;
  if (auto r = init_connection(*conn); !r) return core::fail(r.error());
  return conn;
}

core::Result<PooledConnection> from_shelf(const std::shared_ptr<Shelf>& shelf, const std::filesystem::path& path) {
  std::vector<core::sql::Connection> stale;
  std::optional<core::sql::Connection> conn;
  std::optional<SchemaStamp> known;
  uint64_t generation = 0;
  {
    const auto now = file_id(path);
    std::lock_guard lock(shelf->mu);
    shelf->follow_file_locked(now, stale);
    if (!shelf->idle.empty()) {
      conn = std::move(shelf->idle.back());
      shelf->idle.pop_back();
    }
    known = shelf->stamp;
    generation = shelf->generation;
  }
  stale.clear();
  if (!conn) {
    auto opened = open_connection(path);
    if (!opened) return core::fail(opened.error());
    conn = std::move(*opened);
    // The open may have created the file, or found another one than the
    // kept connections'.
    const auto now = file_id(path);
    std::lock_guard lock(shelf->mu);
    shelf->follow_file_locked(now, stale);
    known = shelf->stamp;
    generation = shelf->generation;
  }
  stale.clear();
  // Initialised by this process and unchanged since: ready as it is.
  if (known) {
    auto stamp = schema_stamp(*conn);
    if (!stamp) return core::fail(stamp.error());
    if (*stamp == *known) return PooledConnection(std::move(*conn), shelf, generation);
  }
  if (auto r = init_connection(*conn); !r) return core::fail(r.error());
  auto stamp = schema_stamp(*conn);
  if (!stamp) return core::fail(stamp.error());
  {
    std::lock_guard lock(shelf->mu);
    if (shelf->generation == generation) shelf->stamp = *stamp;
  }
  return PooledConnection(std::move(*conn), shelf, generation);
}

}  // namespace

PooledConnection::PooledConnection(core::sql::Connection conn, std::shared_ptr<Shelf> shelf, uint64_t generation)
    : core::sql::Connection(std::move(conn)), shelf_(std::move(shelf)), generation_(generation) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    give_back();
    core::sql::Connection::operator=(std::move(o));
    shelf_ = std::move(o.shelf_);
    generation_ = o.generation_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() noexcept {
  std::shared_ptr<Shelf> shelf = std::move(shelf_);
  if (!shelf || raw() == nullptr) return;
  const bool clean = left_idle(raw());
  // Declared before the lock: closed after it is released when not kept.
  core::sql::Connection handle = std::move(static_cast<core::sql::Connection&>(*this));
  if (!clean) return;
  std::lock_guard lock(shelf->mu);
  if (shelf->closed || shelf->generation != generation_ || shelf->idle.size() >= shelf->cap) return;
  shelf->idle.push_back(std::move(handle));
}

ConnectionPool::ConnectionPool(size_t idle_per_file) {
  Current& c = current();
  std::lock_guard lock(c.mu);
  if (c.pools) throw std::logic_error("a connection pool already lives in this process");
  c.pools.emplace();
  c.pools->cap = idle_per_file;
}

ConnectionPool::~ConnectionPool() {
  std::vector<core::sql::Connection> closing;
  {
    Current& c = current();
    std::lock_guard lock(c.mu);
    for (auto& [path, shelf] : c.pools->shelves) {
      std::lock_guard shelf_lock(shelf->mu);
      shelf->closed = true;
      for (auto& conn : shelf->idle) closing.push_back(std::move(conn));
      shelf->idle.clear();
    }
    c.pools.reset();
  }
}

core::Result<PooledConnection> init_and_open(const std::filesystem::path& path) {
  if (auto shelf = shelf_for(path)) return from_shelf(shelf, path);
  // No pool: the connection that initialised the file is the one handed
  // out; it has the same settings as a new one, and the file is opened once.
  auto conn = open_and_init(path);
  if (!conn) return core::fail(conn.error());
  return PooledConnection(std::move(*conn));
}

core::Status init(const std::filesystem::path& path) {
  if (auto shelf = shelf_for(path)) {
    auto conn = from_shelf(shelf, path);
    if (!conn) return core::fail(conn.error());
    return {};
  }
  auto conn = open_and_init(path);
  if (!conn) return core::fail(conn.error());
  return {};
}

}  // namespace db
