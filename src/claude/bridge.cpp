#include "claude/bridge.hpp"

#include "claude/start_line.hpp"
#include "core/ids.hpp"
#include "core/line_reader.hpp"
#include "core/text.hpp"

namespace claude {

std::shared_ptr<ClaudeBridgeState> make_state() { return std::make_shared<ClaudeBridgeState>(kEventPrefix); }

void read_bridge_output(const std::shared_ptr<ClaudeBridgeState>& state, const bridge::Emit& emit,
                        const std::string& run_id, core::proc::Fd output) {
  const std::string name = state->event_name(run_id);
  {
    core::LineReader reader(output.get(), state->max_line);
    std::string line;
    while (reader.next(line) == core::LineReader::Status::Line) {
      if (!core::text::is_valid_utf8(line)) break;
      bridge::emit_line(emit, name, line);
    }
  }
  output.reset();
  bridge::finish_run(*state, emit, run_id);
}

core::Result<std::string> start(const std::shared_ptr<ClaudeBridgeState>& state, const StartEnv& env,
                                std::string_view payload) {
  auto candidates = bridge::sidecar_candidate_dirs(env.resource_dir, env.development_lookup);
  auto sidecar = bridge::find_sidecar(candidates, bridge::kClaudeSidecar);
  if (!sidecar) return core::fail("bridge_sidecar_missing");
  auto line = build_start_line(payload, env.state, *sidecar);
  if (!line) return core::fail(line.error());

  auto spawned = bridge::spawn_sidecar({*sidecar, env.resource_dir, {}});
  if (!spawned) return core::fail(spawned.error());
  const std::string run_id = core::new_uuid_v4();
  auto input = spawned->run->stdin_pipe;
  state->insert(run_id, spawned->run);
  auto output = std::make_shared<core::proc::Fd>(std::move(spawned->output));
  state->start_reader([state, emit = env.emit, run_id, output] {
    read_bridge_output(state, emit, run_id, std::move(*output));
  });

  if (auto w = bridge::write_line(*input, *line); !w) {
    bridge::stop(*state, run_id);
    return core::fail(w.error());
  }
  return run_id;
}

}  // namespace claude
