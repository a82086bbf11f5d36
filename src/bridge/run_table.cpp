/*
 * Tracks the runs of one bridge and carries each child process from its spawn to its reaping. A
 * start reserves an id, spawns the sidecar, fills the reserved place and hands the output to a
 * detached reader thread. Stop, shutdown and the reader's own end can all try to take the entry
 * out; the one that gets the run ends the child, and the others get null, which end_run ignores.
 * Reader threads are counted apart from the runs, because a reader can outlive its entry in the
 * table.
 */
#include "bridge/run_table.hpp"

#include <cassert>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/json_text.hpp"

namespace bridge {

core::Result<uint64_t> RunTable::reserve(const std::string& run_id) {
  std::lock_guard lock(mu_);
  // An id whose reader is still alive is refused too: that reader has yet to send its done event,
  // which would otherwise reach the listeners of a new run with the same id.
  if (runs_.contains(run_id) || reading_.contains(run_id)) return core::fail("bridge_run_exists");
  const uint64_t ticket = next_ticket_++;
  runs_.emplace(run_id, Entry{nullptr, ticket});
  return ticket;
}

bool RunTable::fill(const std::string& run_id, uint64_t ticket, std::shared_ptr<BridgeRun> run) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  // The ticket tells two reservations of one id apart. If ticket 1 is stopped and the id is
  // reserved again as ticket 2, the first start fails here instead of taking the second one's
  // place.
  if (it == runs_.end() || it->second.ticket != ticket || it->second.run) return false;
  it->second.run = std::move(run);
  return true;
}

void RunTable::release(const std::string& run_id, uint64_t ticket) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  // A filled run or a later reservation under the same id stays, since its run is set or its
  // ticket differs.
  if (it != runs_.end() && it->second.ticket == ticket && !it->second.run) runs_.erase(it);
}

std::shared_ptr<StdinPipe> RunTable::input_of(const std::string& run_id) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end() || !it->second.run) return nullptr;
  // The shared pointer keeps the pipe and its lock alive for a writer even if the run is removed
  // in the meantime.
  return it->second.run->stdin_pipe;
}

std::shared_ptr<BridgeRun> RunTable::remove(const std::string& run_id) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return nullptr;
  auto run = std::move(it->second.run);
  // Erasing a bare reservation is what cancels a start under way: its later fill finds no entry
  // with its ticket.
  runs_.erase(it);
  return run;
}

bool RunTable::contains(const std::string& run_id) {
  std::lock_guard lock(mu_);
  return runs_.contains(run_id);
}

size_t RunTable::size() {
  std::lock_guard lock(mu_);
  return runs_.size();
}

size_t RunTable::readers() {
  std::lock_guard lock(mu_);
  return readers_;
}

// Counts the reader before its thread exists, so a shutdown right after this call already waits
// for it. The stored iterator stays valid while other ids come and go, and erasing through it
// removes just this reader's entry.
void RunTable::start_reader(const std::string& run_id, std::function<void()> body) {
  std::multiset<std::string, std::less<>>::iterator mine;
  {
    std::lock_guard lock(mu_);
    ++readers_;
    mine = reading_.insert(run_id);
  }
  try {
    std::thread([self = shared_from_this(), body = std::move(body), mine]() mutable {
      body();
      // Drops what the body captured before the reader is counted out, so a shutdown that sees
      // zero readers knows those captures are released.
      body = nullptr;
      std::lock_guard lock(self->mu_);
      assert(self->readers_ > 0);
      self->reading_.erase(mine);
      --self->readers_;
      self->readers_done_.notify_all();
    }).detach();
  } catch (...) {
    // The thread could not be created, so its lambda never runs; without this undo the id would
    // stay refused and shutdown would wait its full time.
    std::lock_guard lock(mu_);
    reading_.erase(mine);
    --readers_;
    throw;
  }
}

// No wait for readers is needed: each reader thread holds a shared_ptr to the table, so the table
// cannot be destroyed before they have counted themselves out.
RunTable::~RunTable() { end_all(); }

void RunTable::end_all() {
  std::map<std::string, Entry, std::less<>> taken;
  {
    std::lock_guard lock(mu_);
    // Empties the table in one step, so the slow kills below run without the lock. Reservations go
    // too; their null runs are skipped, and their starts fail at fill.
    taken.swap(runs_);
  }
  for (auto& [id, entry] : taken) end_run(entry.run);
}

// Can be called again: a later call ends whatever is registered by then and waits for readers
// still running, at most 5 seconds.
void RunTable::shutdown() {
  end_all();
  // Each reader sees the end of its child's output and leaves; a reader
  // whose pipe is held open by a grandchild is not waited for forever.
  std::unique_lock lock(mu_);
  readers_done_.wait_for(lock, std::chrono::seconds(5), [this] { return readers_ == 0; });
}

core::Status Reservation::fill(const std::shared_ptr<BridgeRun>& run) {
  assert(!filled_);  // a start registers its run once
  if (!table_.fill(run_id_, ticket_, run)) {
    // The run never got into the table, so no stop or shutdown could find it; it has to be ended
    // here.
    end_run(run);
    return core::fail("bridge_run_cancelled");
  }
  filled_ = true;
  return {};
}

// Accepts hex digits in groups of 8-4-4-4-12, which puts the hyphens at indexes 8, 13, 18 and 23.
// The UUID's version and variant digits are not checked.
bool is_run_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

void end_run(const std::shared_ptr<BridgeRun>& run) {
  if (!run) return;
  run->child.kill();
  run->child.wait();
}

namespace {

core::Status write_line_until(StdinPipe& input, std::string_view text,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Held across the text and its newline, so two messages sent at once cannot mix within a line.
  std::lock_guard lock(input.mu);
  if (!input.fd) return core::fail("Broken pipe");
  auto write = [&](std::string_view bytes) {
    return deadline ? core::proc::write_all(input.fd.get(), bytes, *deadline)
                    : core::proc::write_all(input.fd.get(), bytes);
  };
  auto r = write(text);
  if (r) r = write("\n");
  if (!r && r.error() == core::proc::kWriteTimedOut) return core::fail("bridge_write_timeout");
  return r;
}

}  // namespace

core::Status write_line(StdinPipe& input, std::string_view text) { return write_line_until(input, text, std::nullopt); }

core::Status write_line(StdinPipe& input, std::string_view text, std::chrono::steady_clock::time_point deadline) {
  return write_line_until(input, text, deadline);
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
  // Taken before the child is moved into the run below.
  out.exited = child->exit_watch();
  run->child = std::move(*child);
  out.run = std::move(run);
  return out;
}

void emit_line(const Emit& emit, const std::string& event_name, std::string_view line) {
  if (!emit) return;
  std::string payload;
  // The frame {"line":""} takes 11 bytes, so 12 covers a line without escapes; escapes make the
  // string grow.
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
  // The run leaves the table before done is emitted. A start with the same id can still be refused
  // for a moment, until the reader thread has counted itself out.
  end_run(table.remove(run_id));
  emit_done(emit, table.event_name(run_id));
}

}  // namespace bridge
