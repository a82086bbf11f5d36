#pragma once
// What the two agent bridges share: the run table of each bridge, starting
// a sidecar as a registered run, send, stop, the end of a run's output and
// the agent events `<prefix><run id>` with {"line": ...} or {"done": true}.
//
// Locking: the table's lock is held only to insert, look up or remove a
// run, never across a pipe write or while a child is killed and waited
// for; a run's input lock is held for one whole message. Whoever removes a
// run from the table ends its child (kill, then reap), so each child is
// reaped exactly once.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/child_process.hpp"
#include "core/result.hpp"

namespace bridge {

// Emits one event (name, JSON text of the payload) to the front end.
using Emit = std::function<void(const std::string& name, const std::string& json_text)>;

// Output lines longer than this end the run like a read error.
inline constexpr size_t kMaxLineBytes = 64u << 20;

// A run's standard input behind its own lock.
struct StdinPipe {
  std::mutex mu;
  core::proc::Fd fd;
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

  void insert(const std::string& run_id, std::shared_ptr<BridgeRun> run);
  // The run's input; null when the run is not registered.
  std::shared_ptr<StdinPipe> input_of(const std::string& run_id);
  // Takes the run out of the table; null when it was not there.
  std::shared_ptr<BridgeRun> remove(const std::string& run_id);
  size_t size();

  // Starts `body` on a detached reader thread that this table counts; the
  // thread keeps the table alive. The table must be owned by a shared_ptr.
  void start_reader(std::function<void()> body);
  size_t readers();

  // Ends every run and waits (a bounded time) for the reader threads.
  void shutdown();


  // The longest output line a reader accepts.
  size_t max_line = kMaxLineBytes;

 private:
  void end_all();

  const std::string event_prefix_;
  std::mutex mu_;
  std::condition_variable readers_done_;
  std::map<std::string, std::shared_ptr<BridgeRun>, std::less<>> runs_;
  size_t readers_ = 0;
};

// Kills and reaps the child of a run taken out of its table.
void end_run(const std::shared_ptr<BridgeRun>& run);

// Writes `text` and then "\n" under the input's lock; the newline is not
// written when the text could not be. Failure: the write error's text.
core::Status write_line(StdinPipe& input, std::string_view text);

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
  core::proc::Fd output;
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
