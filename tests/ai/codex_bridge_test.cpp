#include "agent_fixture.hpp"
#include "bridge/context_env.hpp"
#include "codex/output.hpp"
#include "codex/payload.hpp"

#include <map>

namespace ai_test {
namespace {

class CodexBridge : public AgentFixture {
 protected:
  std::string event(const std::string& run_id) { return codex::kEventPrefix + run_id; }
  void script(const Json& s) { write_file(resource_ / "codex_script.json", s.dump()); }
  void forget_previous_run() {
    fs::remove(resource_ / "received.log");
    fs::remove(resource_ / "start.json");
  }
  std::vector<Json> received_json() {
    std::vector<Json> out;
    for (const auto& l : received()) out.push_back(Json::parse(l));
    return out;
  }
  static Json update(const Json& u) {
    return {{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", "session-1"}, {"update", u}}}};
  }
  static Json chunk(const std::string& text) {
    return update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}});
  }
};

TEST_F(CodexBridge, HandshakeIdsAndParamsThenPrompt) {
  const Json payload = {{"prompt", "  word  "}, {"tolvanReaderMcp", {{"b", 1}, {"a", 2}}}, {"tolvanThoughtMcp", Json::object()}};
  const std::string run = start_run("codex_acp_bridge_start", payload);
  ASSERT_EQ(run.size(), 36u);
  ASSERT_TRUE(eventually([&] { return received().size() == 5; }));
  auto lines = received();
  EXPECT_EQ(lines[0],
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":false,)"
            R"("writeTextFile":false},"terminal":false},"clientInfo":{"name":"tolvan","version":"0.1.43"},"protocolVersion":1}})");
  EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","method":"authenticate","params":{"methodId":"chatgpt"}})");

  const fs::path workspace = ctx_.state.app_data_dir / "agent-workspace";
  auto env = [&](const char* name, const std::string& context) {
    return Json::array({{{"name", "TOLVAN_DB_PATH"}, {"value", ctx_.state.db_path.string()}},
                        {{"name", "TOLVAN_VECTORS_DIR"}, {"value", ctx_.state.vectors_dir.string()}},
                        {{"name", name}, {"value", context}}});
  };
  Json session_new = Json::parse(lines[2]);
  EXPECT_EQ(session_new["id"], 3);
  EXPECT_EQ(session_new["params"]["cwd"], workspace.string());
  EXPECT_NE(session_new["params"]["cwd"], ctx_.state.app_data_dir.string());
  EXPECT_TRUE(fs::is_directory(workspace) && fs::is_empty(workspace));
  EXPECT_EQ(session_new["params"]["mcpServers"],
            Json::array({{{"name", "tolvan_reader"},
                          {"command", (sidecars_ / "tolvan_reader_mcp").string()},
                          {"args", Json::array()},
                          {"env", env("TOLVAN_READER_CONTEXT_JSON", R"({"a":2,"b":1})")}},
                         {{"name", "tolvan_thought"},
                          {"command", (sidecars_ / "tolvan_thought_mcp").string()},
                          {"args", Json::array()},
                          {"env", env("TOLVAN_THOUGHT_CONTEXT_JSON", "{}")}}}));
  EXPECT_EQ(lines[3],
            R"({"id":4,"jsonrpc":"2.0","method":"session/set_mode","params":{"modeId":"read-only","sessionId":"session-1"}})");
  EXPECT_EQ(lines[4],
            R"({"id":5,"jsonrpc":"2.0","method":"session/prompt","params":{"prompt":[{"text":"word","type":"text"}],)"
            R"("sessionId":"session-1"}})");
  EXPECT_EQ(Json::parse(slurp(resource_ / "start.json")),
            Json({{"CODEX_ACP_DISABLE_FS", "1"}, {"CODEX_DISABLE_FS", "1"}}));

  // No text streamed: the final answer is empty. The agent keeps running.
  ASSERT_TRUE(sink_.wait_for([&] { return !sink_.lines(event(run)).empty(); }));
  EXPECT_EQ(sink_.lines(event(run)), std::vector<std::string>{R"({"answerMarkdown":"","type":"assistant.final"})"});
  EXPECT_EQ(codex_->size(), 1u);
  EXPECT_EQ(*call("codex_acp_bridge_stop", {{"runId", run}}), "null");
  ASSERT_TRUE(sink_.wait_done(event(run)));
  EXPECT_EQ(sink_.done_count(event(run)), 1u);
}

TEST_F(CodexBridge, AuthMethodChoiceAndTheCustomProviderRun) {
  // The adapter users install offers "chatgpt" and two key methods read
  // from the environment.
  const Json npm = Json::parse(R"([
    {"id": "chatgpt"},
    {"id": "codex-api-key", "type": "env_var", "vars": [{"name": "CODEX_API_KEY"}]},
    {"id": "openai-api-key", "type": "env_var", "vars": [{"name": "OPENAI_API_KEY"}]}])");
  using Env = std::map<std::string, std::string>;
  struct Case { Json methods; Env env; std::string chosen; };
  const Case cases[] = {
      {Json::array({{{"id", "chatgpt"}}, {{"id", "apikey"}}}), {}, "apikey"},
      {Json::array({{{"id", "chatgpt"}}}), {}, "chatgpt"},
      {Json::array({{{"id", ""}}, {{"id", 5}}, {{"id", "apikey"}}}), {}, "apikey"},
      {Json::array({{{"id", "apikey"}}, {{"id", "corp"}}}), {}, "apikey"},
      {Json::array({{{"id", "corp"}}}), {}, "custom_provider"},
      {npm, {}, "chatgpt"},
      {npm, {{"CODEX_API_KEY", "k"}}, "codex-api-key"},
      {npm, {{"OPENAI_API_KEY", "k"}}, "openai-api-key"},
      {npm, {{"OPENAI_API_KEY", "k"}, {"CODEX_API_KEY", "k"}}, "codex-api-key"},
      {npm, {{"CODEX_API_KEY", ""}}, "chatgpt"},
      {Json::array({npm[2]}), {}, "custom_provider"},
      {Json::array({npm[2]}), {{"OPENAI_API_KEY", "k"}}, "openai-api-key"},
      {Json::array({{{"id", "k"}, {"type", "env_var"}, {"varName", "K"}}, {{"id", "chatgpt"}}}), {{"K", "v"}}, "k"},
      {Json::array({{{"id", "k"}, {"type", "env_var"}, {"vars", Json::array()}}}), {}, "custom_provider"},
  };
  for (const auto& c : cases) {
    auto env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(codex::select_auth_method({{"result", {{"authMethods", c.methods}}}}, env), c.chosen) << c.methods;
  }
  EXPECT_EQ(codex::select_auth_method(Json::object()), "chatgpt");

  script({{"initialize", {{"result", {{"authMethods", Json::array({{{"id", "corp"}}})}}}}}});
  start_run("codex_acp_bridge_start", Json{{"prompt", "q"}, {"promptBlocks", Json::array()}});
  ASSERT_TRUE(eventually([&] { return received().size() == 4; }));
  auto lines = received_json();
  EXPECT_EQ(lines[1]["params"]["methodId"], "custom_provider");
  EXPECT_EQ(lines[3]["method"], "session/prompt");
  EXPECT_EQ(lines[3]["id"], 4);
  EXPECT_EQ(lines[3]["params"]["prompt"], Json::array());  // blocks given: `prompt` unused
}

TEST_F(CodexBridge, HandshakeFailuresEndTheAgent) {
  struct Case { Json script; Json payload; std::string error; bool started; };
  const Json q = {{"prompt", "q"}};
  const Case cases[] = {
      {{{"initialize", {{"error", {{"code", 1}, {"message", "bad"}}}}}}, q, "init_error: bad", true},
      {{{"initialize", "silent"}}, q, "bridge_response_timeout", true},
      {{{"authenticate", {{"error", {{"code", -32000}, {"message", "login"}}}}}}, q, "codex_login_required", true},
      {{{"authenticate", {{"error", {{"code", 7}, {"message", "nope"}}}}}}, q, "auth_error: nope", true},
      {{{"authenticate", {{"error", {{"code", "x"}}}}}}, q, "auth_error: request_failed", true},
      {{{"session/new", {{"error", {{"code", 1}, {"message", "full"}}}}}}, q, "session_error: full", true},
      {{{"session/new", {{"result", Json::object()}}}}, q, "session_id_missing", true},
      {{{"session/new", {{"result", {{"sessionId", 5}}}}}}, q, "session_id_missing", true},
      {Json::object(), {{"promptBlocks", Json::array()}}, "missing field `prompt`", false},
      {Json::object(), {{"prompt", "q"}, {"promptBlocks", Json::array({{{"type", "video"}}})}},
       "unknown variant `video`, expected `text` or `image`", false},
  };
  const auto usual_timeout = codex_->response_timeout;
  for (const auto& c : cases) {
    forget_previous_run();
    script(c.script);
    // Only the case that waits for the time-out shortens it.
    const bool times_out = c.error == "bridge_response_timeout";
    codex_->response_timeout = times_out ? 200ms : usual_timeout;
    auto r = call("codex_acp_bridge_start", {{"payload", c.payload.dump()}});
    ASSERT_FALSE(r) << c.script;
    EXPECT_EQ(r.error(), c.error) << c.script;
    EXPECT_EQ(codex_->size(), 0u);
    // An agent ended by the time-out may not have written its record yet on
    // a slow machine; that time-out only follows a started agent.
    if (!times_out) {
      EXPECT_EQ(fs::exists(resource_ / "start.json"), c.started) << c.error;
    }
  }
  EXPECT_TRUE(eventually([&] { return codex_->readers() == 0 && !has_zombie_child(); }));

  // A context whose tool server is missing: nothing is started.
  forget_previous_run();
  fs::remove(sidecars_ / bridge::kThoughtMcp);
  EXPECT_EQ(error_of("codex_acp_bridge_start", {{"payload", R"({"prompt":"q","tolvanThoughtMcp":{}})"}}),
            "thought_mcp_sidecar_missing");
  // A null context counts as absent.
  EXPECT_TRUE(call("codex_acp_bridge_start", {{"payload", R"({"prompt":"q","tolvanThoughtMcp":null})"}}));
  fs::remove(sidecars_ / bridge::kCodexSidecar);
  EXPECT_EQ(error_of("codex_acp_bridge_start", {{"payload", "{}"}}), "codex_sidecar_missing");
}

TEST_F(CodexBridge, HandshakeWithTheInstalledAdapter) {
  // With and without the key variables, and with a ChatGPT login or none.
  struct Case { const char* var; bool logged_in; std::string method; std::string error; };
  const Case cases[] = {
      {nullptr, false, "chatgpt", "codex_login_required"},
      {nullptr, true, "chatgpt", ""},
      {"CODEX_API_KEY", false, "codex-api-key", ""},
      {"OPENAI_API_KEY", false, "openai-api-key", ""},
  };
  for (const auto& c : cases) {
    forget_previous_run();
    script({{"adapter", "npm"}, {"loggedIn", c.logged_in}});
    if (c.var != nullptr) ::setenv(c.var, "sk-test", 1);
    auto r = call("codex_acp_bridge_start", {{"payload", R"({"prompt":"q"})"}});
    if (c.var != nullptr) ::unsetenv(c.var);
    const auto lines = received_json();
    ASSERT_GE(lines.size(), 2u) << c.method;
    EXPECT_EQ(lines[1]["params"]["methodId"], c.method);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      ASSERT_TRUE(eventually([&] { return received().size() == 5; }));
      EXPECT_EQ(received_json()[4]["method"], "session/prompt");
      EXPECT_EQ(*call("codex_acp_bridge_stop", {{"runId", Json::parse(*r)["run_id"]}}), "null");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(codex_->size(), 0u);
}

TEST_F(CodexBridge, TheKeptAnswerIsCapped) {
  codex_->max_answer_bytes = 10;
  script({{"session/prompt", {{"before", Json::array({chunk("12345"), chunk("678éé")})},
                              {"reply", {{"result", Json::object()}}}}}});
  const std::string run = start_run("codex_acp_bridge_start", Json{{"prompt", "q"}});
  ASSERT_TRUE(sink_.wait_for([&] { return sink_.lines(event(run)).size() == 3; }));
  // Every delta still goes out; the final answer keeps whole characters up to the cap.
  EXPECT_EQ(Json::parse(sink_.lines(event(run))[1])["delta"], "678\u00e9\u00e9");
  EXPECT_EQ(Json::parse(sink_.lines(event(run))[2])["answerMarkdown"], "12345678é");
}

TEST_F(CodexBridge, ALongSelectionStillStartsTheToolServers) {
  // Linux refuses an environment value over 128 KiB: the selection is cut
  // to fit and the record says how long it was.
  std::string selection = "\"quoted\"\n";
  while (selection.size() < (1u << 20)) selection += "été ";
  const Json context = {{"scope", {{"bookId", "b1"}, {"selectionText", selection}}}, {"vectorEndpoint", nullptr}};
  start_run("codex_acp_bridge_start", Json{{"prompt", "q"}, {"tolvanReaderMcp", context}});
  ASSERT_TRUE(eventually([&] { return received().size() >= 3; }));
  const Json env = received_json()[2]["params"]["mcpServers"][0]["env"][2];
  ASSERT_EQ(env["name"], "TOLVAN_READER_CONTEXT_JSON");
  const std::string value = env["value"].get<std::string>();
  EXPECT_LE(value.size(), bridge::kMaxContextEnvBytes);
  const Json sent = Json::parse(value);
  const std::string kept = sent["scope"]["selectionText"].get<std::string>();
  EXPECT_GT(kept.size(), 100'000u);
  EXPECT_EQ(selection.rfind(kept, 0), 0u);
  size_t chars = 0;
  for (unsigned char ch : selection) chars += (ch & 0xC0) != 0x80;
  EXPECT_EQ(sent["scope"]["selectionTextLength"], chars);
  EXPECT_EQ(sent["scope"]["bookId"], "b1");

  // The real reader server starts with it and reports the cut selection.
  const Json call_state = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                           {"params", {{"name", "get_reader_state"}}}};
  auto ran = run_program(fs::path(ZINTH_BIN_DIR) / bridge::kReaderMcp,
                         {{"TOLVAN_DB_PATH", (dir_.path() / "z.db").string()},
                          {"TOLVAN_VECTORS_DIR", dir_.path().string()},
                          {"TOLVAN_READER_CONTEXT_JSON", value}},
                         call_state.dump() + "\n");
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(Json::parse(*ran)["result"]["structuredContent"]["selectionText"], kept);
  // Uncut, the same value could not even be handed to a program.
  EXPECT_FALSE(run_program("/bin/true", {{"TOLVAN_READER_CONTEXT_JSON", core::json::compact(context)}}, ""));
}

TEST_F(CodexBridge, UnansweredSetModeStillSendsThePrompt) {
  script({{"session/set_mode", "silent"}});
  codex_->mode_timeout = 200ms;  // the others keep their limit: only set_mode goes unanswered
  start_run("codex_acp_bridge_start", Json{{"prompt", "q"}});
  ASSERT_TRUE(eventually([&] { return received().size() == 5; }));
  auto lines = received_json();
  EXPECT_EQ(lines[4]["method"], "session/prompt");
  EXPECT_EQ(lines[4]["id"], 5);
}

TEST_F(CodexBridge, APromptThatCannotBeWrittenEndsTheRun) {
  script({{"exitAfter", "session/set_mode"}});
  auto r = call("codex_acp_bridge_start", {{"payload", Json({{"prompt", std::string(1 << 20, 'p')}}).dump()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Broken pipe");
  EXPECT_EQ(codex_->size(), 0u);
  // The output reader may be the one ending the child, a moment after the start has answered.
  EXPECT_TRUE(eventually([&] { return !has_zombie_child(); }));
}

TEST_F(CodexBridge, OutputBecomesAssistantLines) {
  const Json before = Json::array({
      chunk("Hel"),
      chunk("lo\nworld"),
      update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "image"}, {"data", "AA=="}}}}),
      update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"}, {"title", " \ttolvan_thought.list_books {\"x\":1}"},
              {"rawInput", {{"limit", 3}}}}),
      update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c2"}, {"rawInput", "text"}}),
      update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c3"}, {"title", "   "}}),
      update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c4"}, {"title", "a.b.c"}}),
      update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", "completed"},
              {"rawOutput", {{"hits", Json::array()}}}}),
      update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c2"}, {"status", "in_progress"}}),
      update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c9"}, {"status", "failed"}}),
      update({{"sessionUpdate", "plan"}}),
      "not json at all",
      R"({"jsonrpc":"2.0","id":"5","result":{}})",
  });
  script({{"session/prompt", {{"before", before}, {"reply", {{"result", {{"stopReason", "end_turn"}}}}},
                              {"after", Json::array({chunk("!")})}}}});
  const std::string run = start_run("codex_acp_bridge_start", Json{{"prompt", "q"}});
  ASSERT_TRUE(sink_.wait_for([&] { return sink_.lines(event(run)).size() == 10; }));
  EXPECT_EQ(sink_.lines(event(run)),
            (std::vector<std::string>{
                R"({"delta":"Hel","type":"assistant.delta"})",
                R"({"delta":"lo\nworld","type":"assistant.delta"})",
                R"({"call":{"args":{"limit":3},"callId":"c1","tool":"mcp__tolvan_thought__list_books"},"type":"assistant.tool_call"})",
                R"({"call":{"args":{},"callId":"c2","tool":"Tool"},"type":"assistant.tool_call"})",
                R"({"call":{"args":{},"callId":"c3","tool":""},"type":"assistant.tool_call"})",
                R"({"call":{"args":{},"callId":"c4","tool":"mcp__a__b.c"},"type":"assistant.tool_call"})",
                R"({"result":{"callId":"c1","error":null,"ok":true,"result":{"hits":[]},"tool":"mcp__tolvan_thought__list_books"},"type":"assistant.tool_result"})",
                R"({"result":{"callId":"c9","error":"tool_failed","ok":false,"result":null,"tool":"tool"},"type":"assistant.tool_result"})",
                R"({"answerMarkdown":"Hello\nworld","type":"assistant.final"})",
                R"({"delta":"!","type":"assistant.delta"})",
            }));
}

TEST_F(CodexBridge, PromptErrorsThenStop) {
  struct Case { Json reply; std::string line; };
  const Case cases[] = {
      {{{"error", {{"code", 1}, {"message", "boom"}}}}, R"({"message":"boom","type":"assistant.error"})"},
      {{{"error", {{"code", 1}}}}, R"({"message":"request_failed","type":"assistant.error"})"},
  };
  for (const auto& c : cases) {
    script({{"session/prompt", {{"reply", c.reply}}}});
    const std::string run = start_run("codex_acp_bridge_start", Json{{"prompt", "q"}});
    ASSERT_TRUE(sink_.wait_for([&] { return !sink_.lines(event(run)).empty(); }));
    EXPECT_EQ(sink_.lines(event(run)), std::vector<std::string>{c.line});
    // The agent keeps running after the terminal line until it is stopped.
    ASSERT_TRUE(call("codex_acp_bridge_send", {{"runId", run}, {"message", "not json"}}));
    ASSERT_TRUE(eventually([&] { return received().size() == 6; }));
    fs::remove(resource_ / "received.log");
    EXPECT_EQ(*call("codex_acp_bridge_stop", {{"runId", run}}), "null");
    ASSERT_TRUE(sink_.wait_done(event(run)));
  }
}

TEST_F(CodexBridge, EveryAgentRequestIsAnswered) {
  auto request = [](const Json& id, const char* method, const Json& params) {
    Json r = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) r["params"] = params;
    return r;
  };
  const Json before = Json::array({
      request(100, "session/request_permission",
              {{"options", Json::array({{{"optionId", "allow"}, {"kind", "allow_once"}},
                                        {{"optionId", "rej"}, {"kind", "reject_once"}}})}}),
      request(101, "session/request_permission",
              {{"options", Json::array({{{"optionId", "allow"}, {"kind", "allow_always"}}})}}),
      request(102, "session/request_permission", nullptr),
      request(103, "fs/read_text_file", {{"path", "/etc/passwd"}}),
      request(104, "something/else", Json::object()),
      request("s-1", "terminal/create", Json::object()),
  });
  script({{"session/prompt", {{"before", before}, {"reply", {{"result", Json::object()}}}}}});
  start_run("codex_acp_bridge_start", Json{{"prompt", "q"}});
  ASSERT_TRUE(eventually([&] { return received().size() == 11; }));
  auto lines = received();
  const std::vector<std::string> answers(lines.begin() + 5, lines.end());
  const std::string refused = R"(,"jsonrpc":"2.0"})";
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"id":100,"jsonrpc":"2.0","result":{"outcome":{"optionId":"rej","outcome":"selected"}}})",
                         R"({"id":101,"jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})",
                         R"({"id":102,"jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})",
                         R"({"error":{"code":-32601,"message":"method not found"},"id":103)" + refused,
                         R"({"error":{"code":-32601,"message":"method not found"},"id":104)" + refused,
                         R"({"error":{"code":-32601,"message":"method not found"},"id":"s-1")" + refused,
                     }));
}

TEST_F(CodexBridge, PromptBlocksAndToolNames) {
  codex::CodexBridgePayload p;
  p.prompt = "unused";
  p.prompt_blocks = std::vector<codex::CodexPromptBlock>{
      {codex::CodexPromptBlock::Kind::Text, " \u00a0 ", "", ""},
      {codex::CodexPromptBlock::Kind::Text, "  a b ", "", ""},
      {codex::CodexPromptBlock::Kind::Image, "", "image/png", " AAA= "},
  };
  EXPECT_EQ(codex::build_prompt(p),
            Json::parse(R"([{"type":"text","text":"a b"},{"type":"image","mimeType":"image/png","data":" AAA= "}])"));
  p.prompt_blocks.reset();
  p.prompt = "  ";
  EXPECT_EQ(codex::build_prompt(p), Json::parse(R"([{"type":"text","text":""}])"));
  EXPECT_EQ(codex::tool_name_from_title("get_state"), "get_state");
  EXPECT_EQ(codex::tool_name_from_title("\u3000tolvan_reader.get_reader_state\u3000now"),
            "mcp__tolvan_reader__get_reader_state");
}

}  // namespace
}  // namespace ai_test
