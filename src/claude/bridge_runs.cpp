/*
 * Follows each sidecar run from spawn to its closing event. A spawned child is inserted into the
 * table under its run id, sends borrow its input pipe from there, and a detached reader thread
 * handles its output. Stop, shutdown and the reader's finish may all want to end the same run;
 * they compete through removal from the table, and the losers get null and do nothing to the
 * child.
 */
#include "claude/bridge_runs.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "core/json_text.hpp"

namespace bridge {

void RunTable::insert(const std::string& run_id, std::shared_ptr<BridgeRun> run) {
  std::lock_guard lock(mu_);
  runs_[run_id] = std::move(run);
}

std::shared_ptr<StdinPipe> RunTable::input_of(const std::string& run_id) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return nullptr;
  // The shared pointer keeps the pipe object valid for a send in progress even if the run is
  // removed meanwhile.
  return it->second->stdin_pipe;
}

std::shared_ptr<BridgeRun> RunTable::remove(const std::string& run_id) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return nullptr;
  auto run = std::move(it->second);
  runs_.erase(it);
  return run;
}

size_t RunTable::size() {
  std::lock_guard lock(mu_);
  return runs_.size();
}

size_t RunTable::readers() {
  std::lock_guard lock(mu_);
  return readers_;
}

void RunTable::start_reader(std::function<void()> body) {
  {
    std::lock_guard lock(mu_);
    // Counted before the thread exists, so shutdown cannot see zero while a reader is just
    // starting.
    ++readers_;
  }
  try {
    std::thread([self = shared_from_this(), body = std::move(body)]() mutable {
      body();
      // Releases what the closure captured before the count drops, and outside the lock.
      body = nullptr;
      std::lock_guard lock(self->mu_);
      --self->readers_;
      self->readers_done_.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard lock(mu_);
    // No thread was created, so the count is taken back; otherwise shutdown would wait its full
    // five seconds.
    --readers_;
    throw;
  }
}

RunTable::~RunTable() { end_all(); }

void RunTable::end_all() {
  std::map<std::string, std::shared_ptr<BridgeRun>, std::less<>> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(runs_);
  }
  for (auto& [id, run] : taken) end_run(run);
}

void RunTable::shutdown() {
  end_all();
  // Each reader sees the end of its child's output and leaves; a reader
  // whose pipe is held open by a grandchild is not waited for forever.
  std::unique_lock lock(mu_);
  readers_done_.wait_for(lock, std::chrono::seconds(5), [this] { return readers_ == 0; });
}

void end_run(const std::shared_ptr<BridgeRun>& run) {
  if (!run) return;
  run->child.kill();
  run->child.wait();
}

core::Status write_line(StdinPipe& input, std::string_view text) {
  std::lock_guard lock(input.mu);
  if (!input.fd) return core::fail("Broken pipe");
  ZINTH_TRY(core::proc::write_all(input.fd.get(), text));
  return core::proc::write_all(input.fd.get(), "\n");
}

core::Status send(RunTable& table, const std::string& run_id, std::string_view message) {
  auto input = table.input_of(run_id);
  if (!input) return core::fail("bridge_run_not_found");
  return write_line(*input, message);
}

void stop(RunTable& table, const std::string& run_id) { end_run(table.remove(run_id)); }

core::Result<Spawned> spawn_sidecar(const core::proc::SpawnSpec& spec) {
  auto run = std::make_shared<BridgeRun>();
  run->stdin_pipe = std::make_shared<StdinPipe>();
  Spawned out;
  auto child = core::proc::Child::spawn(spec, run->stdin_pipe->fd, out.output);
  if (!child) return core::fail("spawn_error: " + child.error());
  run->child = std::move(*child);
  out.run = std::move(run);
  return out;
}

void emit_line(const Emit& emit, const std::string& event_name, std::string_view line) {
  if (!emit) return;
  std::string payload;
  // Eight bytes of opening, two quotes and the closing brace make 11, so 12 covers a line without
  // escapes; escapes can make the string grow.
  payload.reserve(line.size() + 12);
  payload.append("{\"line\":");
  core::json::append_string(payload, line);
  payload.push_back('}');
  try {
    emit(event_name, payload);
  } catch (...) {
    // A failed emission is skipped; reading goes on.
  }
}

void emit_done(const Emit& emit, const std::string& event_name) {
  if (!emit) return;
  try {
    emit(event_name, "{\"done\":true}");
  } catch (...) {
  }
}

void finish_run(RunTable& table, const Emit& emit, const std::string& run_id) {
  // The child is gone before listeners hear of the end.
  end_run(table.remove(run_id));
  emit_done(emit, table.event_name(run_id));
}

}  // namespace bridge
