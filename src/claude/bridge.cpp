/*
 * Starts the Claude sidecar under a reserved run id and passes its output lines on as events. A
 * start prepares the first line, spawns and registers the sidecar, starts the reader thread and
 * only then writes the line. The reader runs until the output ends or cannot be used, then
 * finishes the run, which also sends the done event.
 */
#include "claude/bridge.hpp"

#include "claude/start_line.hpp"
#include "core/line_reader.hpp"
#include "core/text.hpp"

namespace claude {

std::shared_ptr<ClaudeBridgeState> make_state() { return std::make_shared<ClaudeBridgeState>(kEventPrefix); }

void read_bridge_output(const std::shared_ptr<ClaudeBridgeState>& state, const bridge::Emit& emit,
                        const std::string& run_id, core::Fd output, core::Fd exited) {
  const std::string name = state->event_name(run_id);
  {
    core::LineReader reader(output.get(), state->max_line, exited.get());
    std::string line;
    while (reader.next(line) == core::LineReader::Status::Line) {
      // Invalid UTF-8 ends the run just as the end of output does, so later lines are not read.
      if (!core::text::is_valid_utf8(line)) break;
      bridge::emit_line(emit, name, line);
    }
  }
  // Closed only after the block above has destroyed the LineReader, which was given the raw
  // descriptors.
  output.reset();
  exited.reset();
  bridge::finish_run(*state, emit, run_id);
}

core::Result<std::string> start(const std::shared_ptr<ClaudeBridgeState>& state, const StartEnv& env,
                                std::string_view payload, bridge::Reservation& reservation) {
  auto candidates = bridge::sidecar_candidate_dirs(env.resource_dir, env.development_lookup);
  auto sidecar = bridge::find_sidecar(candidates, bridge::kClaudeSidecar);
  if (!sidecar) return core::fail("bridge_sidecar_missing");
  // Built before the spawn, so a bad payload fails without a process to clean up.
  auto line = build_start_line(payload, env.state, *sidecar);
  if (!line) return core::fail(line.error());

  auto spawned = bridge::spawn_sidecar({*sidecar, env.resource_dir, {}});
  if (!spawned) return core::fail(spawned.error());
  const std::string& run_id = reservation.run_id();
  auto input = spawned->run->stdin_pipe;
  if (auto r = reservation.fill(spawned->run); !r) return core::fail(r.error());
  // std::function needs a copyable callable, so the descriptors sit behind shared pointers and are
  // moved out when the body runs.
  auto output = std::make_shared<core::Fd>(std::move(spawned->output));
  auto exited = std::make_shared<core::Fd>(std::move(spawned->exited));
  // Reading starts before the first write, so a sidecar that prints a lot before it reads its
  // input cannot block on a full output pipe while this start waits on it.
  state->start_reader(run_id, [state, emit = env.emit, run_id, output, exited] {
    read_bridge_output(state, emit, run_id, std::move(*output), std::move(*exited));
  });

  // A sidecar that never reads must not hold the start (and the front end,
  // which has no run id yet) forever.
  const auto deadline = std::chrono::steady_clock::now() + state->start_write_timeout;
  if (auto w = bridge::write_line(*input, *line, deadline); !w) {
    // Killing the sidecar lets the reader reach the end of the output, so the done event is still
    // sent for a failed start.
    bridge::stop(*state, run_id);
    return core::fail(w.error());
  }
  return run_id;
}

}  // namespace claude
