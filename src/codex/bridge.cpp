/*
 * Launches the Codex agent and takes it as far as a running prompt. The payload, tool servers and
 * workspace are prepared before the spawn, so their failures leave no process behind. The reader
 * thread must run before the handshake, because it delivers the replies that send_request waits
 * for. The handshake then goes step by step, each reply feeding the next request, and ends by
 * writing the prompt without waiting for its answer, which the reader turns into the final event.
 */
#include "codex/bridge.hpp"

#include "codex/output.hpp"
#include "codex/payload.hpp"
#include "codex/rpc.hpp"

namespace codex {

namespace fs = std::filesystem;

std::shared_ptr<CodexBridgeState> make_state() { return std::make_shared<CodexBridgeState>(); }

// Harmless when the reader has already finished the run, since stop then finds nothing to remove.
void abort_run(CodexBridgeState& state, const std::string& run_id) { bridge::stop(state, run_id); }

namespace {

// Declares neither file access nor a terminal, matching the reader, which answers such requests
// with "method not found".
Json initialize_params() {
  return {
      {"protocolVersion", 1},
      {"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
      {"clientInfo", {{"name", "tolvan"}, {"version", kClientVersion}}},
  };
}

// The handshake and the prompt; any failure is answered after the run is
// aborted by the caller.
core::Status handshake(CodexBridgeState& state, CodexRun& run, const std::string& workspace, Json mcp_servers,
                       Json prompt) {
  const auto timeout = state.response_timeout;
  auto init = send_request(run, "initialize", initialize_params(), timeout);
  if (!init) return core::fail(init.error());
  if (auto err = rpc_error(*init)) return core::fail("init_error: " + err->message);

  // Chosen from the agent's offer and this process's environment; kept because it also decides
  // below whether a mode is set.
  const std::string method_id = select_auth_method(*init, process_env_lookup);
  auto auth = send_request(run, "authenticate", {{"methodId", method_id}}, timeout);
  if (!auth) return core::fail(auth.error());
  if (auto err = rpc_error(*auth)) {
    // This code becomes a fixed text that callers can tell apart; other errors keep the agent's
    // message behind a prefix naming the step.
    if (err->code == -32000) return core::fail("codex_login_required");
    return core::fail("auth_error: " + err->message);
  }

  auto session = send_request(run, "session/new", {{"cwd", workspace}, {"mcpServers", std::move(mcp_servers)}},
                              timeout);
  if (!session) return core::fail(session.error());
  if (auto err = rpc_error(*session)) {
    // Adapters that accept any method at authenticate ask for the login here.
    if (err->code == -32000) return core::fail("codex_login_required");
    return core::fail("session_error: " + err->message);
  }
  const Json* result = session->contains("result") ? &(*session)["result"] : nullptr;
  // The later requests address the session by this id, so a reply without a string id ends the
  // start even though it is no error.
  if (result == nullptr || !result->is_object() || !result->contains("sessionId") ||
      !(*result)["sessionId"].is_string()) {
    return core::fail("session_id_missing");
  }
  const std::string session_id = (*result)["sessionId"].get<std::string>();

  if (method_id != "custom_provider") {
    // Read-only mode is asked for; the answer (or none) does not stop the run.
    (void)send_request(run, "session/set_mode", {{"sessionId", session_id}, {"modeId", "read-only"}},
                       state.mode_timeout);
  }

  const int64_t prompt_id = run.next_id.fetch_add(1);
  // Stored before the write, so that the reader recognises even an immediate answer as the
  // prompt's; stored later, the reply could be handed to deliver, where nobody waits for it. The
  // request bypasses send_request because start would otherwise block until the whole answer is
  // done.
  run.prompt_id.store(prompt_id);
  Json request = {{"jsonrpc", "2.0"},
                  {"id", prompt_id},
                  {"method", "session/prompt"},
                  {"params", {{"sessionId", session_id}, {"prompt", std::move(prompt)}}}};
  return write_message(*run.input, request, std::chrono::steady_clock::now() + state.start_write_timeout);
}

}  // namespace

core::Result<std::string> start(const std::shared_ptr<CodexBridgeState>& state, const StartEnv& env,
                                std::string_view payload_text, bridge::Reservation& reservation) {
  auto candidates = bridge::sidecar_candidate_dirs(env.resource_dir, env.development_lookup);
  auto agent = bridge::find_sidecar(candidates, bridge::kCodexSidecar);
  if (!agent) return core::fail("codex_sidecar_missing");
  auto payload = parse_payload(payload_text);
  if (!payload) return core::fail(payload.error());
  auto servers = build_mcp_servers(*payload, env.state, *agent);
  if (!servers) return core::fail(servers.error());

  const fs::path workspace_dir = env.state.app_data_dir / kWorkspaceFolder;
  std::error_code ec;
  // An existing folder is no error, so the same workspace serves run after run.
  fs::create_directories(workspace_dir, ec);
  if (ec) return core::fail("codex_workspace_failed: " + ec.message());
  auto workspace = bridge::path_text(workspace_dir);
  if (!workspace) return core::fail(workspace.error());

  auto spawned = bridge::spawn_sidecar(
      {*agent, env.resource_dir, {{"CODEX_ACP_DISABLE_FS", "1"}, {"CODEX_DISABLE_FS", "1"}}});
  if (!spawned) return core::fail(spawned.error());
  const std::string& run_id = reservation.run_id();
  auto run = std::make_shared<CodexRun>();
  // The handshake here and the reader's answers to the agent write to this one pipe, which the
  // registered run shares.
  run->input = spawned->run->stdin_pipe;
  run->max_answer = state->max_answer_bytes;
  if (auto r = reservation.fill(spawned->run); !r) return core::fail(r.error());
  // The descriptors sit behind shared pointers so that the closure stays copyable; its body moves
  // them out and can therefore run only once.
  auto output = std::make_shared<core::Fd>(std::move(spawned->output));
  auto exited = std::make_shared<core::Fd>(std::move(spawned->exited));
  std::shared_ptr<bridge::RunTable> table = state;
  state->start_reader(run_id, [table, emit = env.emit, run_id, output, exited, run] {
    read_agent_output(table, emit, run_id, std::move(*output), std::move(*exited), run);
  });

  if (auto r = handshake(*state, *run, *workspace, std::move(*servers), build_prompt(*payload)); !r) {
    abort_run(*state, run_id);
    return core::fail(r.error());
  }
  return run_id;
}

}  // namespace codex
