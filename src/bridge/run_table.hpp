#pragma once
// What the two agent bridges share: the run table of each bridge, starting
// a sidecar as a registered run, send, stop, the end of a run's output and
// the agent events `<prefix><run id>` with {"line": ...} or {"done": true}.
//
// Locking: the table's lock is held only to insert, look up or remove a
// run, never across a pipe write or while a child is killed and waited
// for; a run's input lock is held for one whole message. Whoever removes a
// run from the table ends its child (kill its process group, then reap),
// so each child is reaped exactly once.
//
// A start first reserves its run id (the caller's or a new one), so that
// the front end can listen before the start and stop a start that is still
// under way: a stop that finds only the reservation cancels the start,
// which then ends the sidecar it has started.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/child_process.hpp"
#include "core/result.hpp"

namespace bridge {

// Emits one event (name, JSON text of the payload) to the front end.
using Emit = std::function<void(const std::string& name, const std::string& json_text)>;

// Output lines longer than this end the run like a read error.
inline constexpr size_t kMaxLineBytes = 64u << 20;

// A start line (or Codex prompt) the sidecar has not taken within this time
// fails the start with "bridge_write_timeout".
inline constexpr std::chrono::seconds kStartWriteTimeout{30};

// A run's standard input behind its own lock.
struct StdinPipe {
  std::mutex mu;
  core::Fd fd;
};

struct BridgeRun {
  core::proc::Child child;
  std::shared_ptr<StdinPipe> stdin_pipe;
};

// The run table of one bridge (the managed state of the Claude Code or the
// Codex bridge).
class RunTable : public std::enable_shared_from_this<RunTable> {
 public:
  explicit RunTable(std::string event_prefix) : event_prefix_(std::move(event_prefix)) {}
  ~RunTable();
  RunTable(const RunTable&) = delete;
  RunTable& operator=(const RunTable&) = delete;

  const std::string& event_prefix() const { return event_prefix_; }
  std::string event_name(std::string_view run_id) const { return event_prefix_ + std::string(run_id); }

  // Holds `run_id` for a start under way: a ticket, or "bridge_run_exists"
  // when a run, a start or the output reader of an ended run has that id.
  core::Result<uint64_t> reserve(const std::string& run_id);
  // Puts the started run in its reserved place; false when a stop took the
  // reservation away meanwhile (the caller then ends the run).
  bool fill(const std::string& run_id, uint64_t ticket, std::shared_ptr<BridgeRun> run);
  // Drops a reservation that was never filled.
  void release(const std::string& run_id, uint64_t ticket);

  // The run's input; null when the run is not registered.
  std::shared_ptr<StdinPipe> input_of(const std::string& run_id);
  // Takes the run (or a start's reservation) out of the table; null when
  // no started run was there.
  std::shared_ptr<BridgeRun> remove(const std::string& run_id);
  bool contains(const std::string& run_id);
  // Registered runs and reservations.
  size_t size();

  // Starts `body` on a detached reader thread for `run_id` that this table
  // counts; the thread keeps the table alive. The table must be owned by a
  // shared_ptr.
  void start_reader(const std::string& run_id, std::function<void()> body);
  size_t readers();

  // Ends every run and waits (a bounded time) for the reader threads.
  void shutdown();


  // The longest output line a reader accepts.
  size_t max_line = kMaxLineBytes;
  // How long a start waits for the sidecar to take its first message.
  std::chrono::milliseconds start_write_timeout{kStartWriteTimeout};

 private:
  void end_all();

  const std::string event_prefix_;
  std::mutex mu_;
  std::condition_variable readers_done_;
  struct Entry {
    std::shared_ptr<BridgeRun> run;  // null while its start is under way
    uint64_t ticket = 0;
  };
  std::map<std::string, Entry, std::less<>> runs_;
  std::multiset<std::string, std::less<>> reading_;  // run ids with a live reader
  uint64_t next_ticket_ = 1;
  size_t readers_ = 0;
};

// A start's hold on its run id; released unless filled with the run.
class Reservation {
 public:
  Reservation(RunTable& table, std::string run_id, uint64_t ticket)
      : table_(table), run_id_(std::move(run_id)), ticket_(ticket) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() {
    if (!filled_) table_.release(run_id_, ticket_);
  }
  const std::string& run_id() const { return run_id_; }
  // Registers the run; "bridge_run_cancelled" (and the run ended) when the
  // run was stopped before it was registered.
  core::Status fill(const std::shared_ptr<BridgeRun>& run);

 private:
  RunTable& table_;
  std::string run_id_;
  uint64_t ticket_;
  bool filled_ = false;
};

// A run id the front end chose: a UUID in its 36-character hyphenated
// form (any case).
bool is_run_id(std::string_view text);

// Kills the process group of a run taken out of its table and reaps it.
void end_run(const std::shared_ptr<BridgeRun>& run);

// Writes `text` and then "\n" under the input's lock; the newline is not
// written when the text could not be. Failure: the write error's text.
core::Status write_line(StdinPipe& input, std::string_view text);
// The same, failing with "bridge_write_timeout" when the sidecar has not
// taken every byte by `deadline`.
core::Status write_line(StdinPipe& input, std::string_view text, std::chrono::steady_clock::time_point deadline);

// Send: "bridge_run_not_found" for a run not in the table, or the write
// error's text. The table is not locked while writing, so a child that
// does not read its input blocks only this send.
core::Status send(RunTable& table, const std::string& run_id, std::string_view message);

// Stop: removes the run under the lock, then kills and reaps it outside the
// lock. An unknown run is no error.
void stop(RunTable& table, const std::string& run_id);

// A started sidecar not yet registered.
struct Spawned {
  std::shared_ptr<BridgeRun> run;
  core::Fd output;
  core::Fd exited;  // readable once the sidecar has ended (may be invalid)
};

// Starts the program with piped input and output ("spawn_error: " and the
// system's text when it cannot be started).
core::Result<Spawned> spawn_sidecar(const core::proc::SpawnSpec& spec);

void emit_line(const Emit& emit, const std::string& event_name, std::string_view line);
void emit_done(const Emit& emit, const std::string& event_name);

// The end of a run's output: removes the run, ends its child when it was
// still registered, and emits {"done": true} in any case.
void finish_run(RunTable& table, const Emit& emit, const std::string& run_id);

}  // namespace bridge
