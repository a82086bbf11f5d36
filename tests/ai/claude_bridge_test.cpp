/*
 * Drives the commands that start, write to and stop an agent sidecar, and checks what the process
 * receives, what it emits and that nothing of it remains. A start answers a run id, the run's
 * output arrives as events under a name built from that id, and a single done event closes it.
 * Output is read on another thread, so tests wait on the sink before comparing. The first fixture
 * uses the fake program, which plays script.out, logs its input and echoes it; the second puts
 * shell scripts in its place to control how the process behaves or dies.
 */
#include <future>

#include "agent_fixture.hpp"
#include "claude/start_line.hpp"

namespace ai_test {
namespace {

class ClaudeBridge : public AgentFixture {
 protected:
  // The run id is part of the event name, so the output of runs going on at once stays apart in
  // the sink.
  std::string event(const std::string& run_id) { return claude::kEventPrefix + run_id; }
  commands::Reply send(const std::string& run_id, const std::string& message) {
    return call("claude_code_bridge_send", {{"runId", run_id}, {"message", message}});
  }
};

TEST_F(ClaudeBridge, StartLineCarriesBothToolServersSortedAndCompact) {
  // Spacing and key order are deliberately untidy, and there is already a tool server of the
  // caller's own. The null member matters: being present is enough to add its server.
  const std::string payload =
      R"({ "type": "start", "prompt": "hi", "mcpServers": {"other": {"x": 1}},
           "tolvanReaderMcp": {"vectorEndpoint": {"a": 2}, "scope": 1}, "tolvanThoughtMcp": null })";
  // A payload given as a string is passed on as it is, so the command sees this very spacing.
  const std::string run = start_run("claude_code_bridge_start", payload);
  ASSERT_EQ(run.size(), 36u);
  // The fake works in its working folder: the resource folder.
  ASSERT_TRUE(eventually([&] { return !received().empty(); }));
  const std::string db = ctx_.state.db_path.string(), vec = ctx_.state.vectors_dir.string();
  // Builds one expected server entry with its keys in sorted order. The context is JSON inside a
  // JSON string, so it is passed in already quoted and escaped.
  auto entry = [&](const std::string& program, const std::string& env_name, const std::string& context) {
    return R"({"args":[],"command":")" + (sidecars_ / program).string() + R"(","env":{"TOLVAN_DB_PATH":")" + db +
           R"(",")" + env_name + R"(":)" + context + R"(,"TOLVAN_VECTORS_DIR":")" + vec + R"("},"type":"stdio"})";
  };
  // The caller's server stays beside the two added ones, and the members that asked for them
  // remain in the line.
  const std::string expected =
      R"({"mcpServers":{"other":{"x":1},"tolvan_reader":)" +
      entry("tolvan_reader_mcp", "TOLVAN_READER_CONTEXT_JSON", R"("{\"scope\":1,\"vectorEndpoint\":{\"a\":2}}")") +
      R"(,"tolvan_thought":)" + entry("tolvan_thought_mcp", "TOLVAN_THOUGHT_CONTEXT_JSON", R"("null")") +
      R"(},"prompt":"hi","tolvanReaderMcp":{"scope":1,"vectorEndpoint":{"a":2}},"tolvanThoughtMcp":null,)"
      R"("type":"start"})";
  EXPECT_EQ(received()[0], expected);
}

TEST_F(ClaudeBridge, BuildStartLineCases) {
  const fs::path sidecar = sidecars_ / bridge::kClaudeSidecar;
  struct Case { std::string payload; std::string line_or_error; bool ok; };
  // A payload that is no object has no members to ask for tool servers and is only rewritten in
  // sorted, compact form. Empty text is not JSON and fails.
  const Case cases[] = {
      {"[]", "[]", true},
      {R"({"b": 1, "a": [ {"z": 0, "y": 1} ]})", R"({"a":[{"y":1,"z":0}],"b":1})", true},
      {"\"text\"", "\"text\"", true},
      {"", "parse error", false},
  };
  for (const auto& c : cases) {
    auto r = claude::build_start_line(c.payload, ctx_.state, sidecar);
    ASSERT_EQ(r.has_value(), c.ok) << c.payload;
    if (c.ok) EXPECT_EQ(*r, c.line_or_error);
    else EXPECT_NE(r.error().find(c.line_or_error), std::string::npos) << r.error();
  }
  // An mcpServers that is not an object is replaced.
  auto r = claude::build_start_line(R"({"mcpServers": [1], "tolvanThoughtMcp": {}})", ctx_.state, sidecar);
  ASSERT_TRUE(r);
  auto j = Json::parse(*r);
  // The array is dropped and only the added server is left.
  EXPECT_EQ(j["mcpServers"].size(), 1u);
  EXPECT_EQ(j["mcpServers"]["tolvan_thought"]["env"]["TOLVAN_THOUGHT_CONTEXT_JSON"], "{}");

  // A path another program could not be handed unchanged is refused.
  core::AppState odd = ctx_.state;
  // The byte 0xff cannot occur in UTF-8, so this path has no exact form in a JSON string.
  odd.db_path = dir_.path() / "bad\xff" / "zinth.db";
  auto bad = claude::build_start_line(R"({"tolvanReaderMcp": 1})", odd, sidecar);
  ASSERT_FALSE(bad);
  // Finding the text at position 0 makes this a prefix check; what follows the prefix is left
  // open.
  EXPECT_EQ(bad.error().rfind("path_not_utf8: ", 0), 0u) << bad.error();
}

TEST_F(ClaudeBridge, ToolServersAreLookedUpReaderFirstAndNothingStarts) {
  fs::remove(sidecars_ / bridge::kReaderMcp);
  fs::remove(sidecars_ / bridge::kThoughtMcp);
  const Json both = {{"tolvanReaderMcp", 1}, {"tolvanThoughtMcp", 2}};
  auto r = call("claude_code_bridge_start", {{"payload", both.dump()}});
  ASSERT_FALSE(r);
  // Both are missing, but only the first one looked up is named.
  EXPECT_EQ(r.error(), "reader_mcp_sidecar_missing");
  tool_server(bridge::kReaderMcp);
  r = call("claude_code_bridge_start", {{"payload", both.dump()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "thought_mcp_sidecar_missing");
  // No log and no registered run: the lookup comes before any process is started.
  EXPECT_FALSE(fs::exists(resource_ / "received.log"));
  EXPECT_EQ(claude_->size(), 0u);
}

TEST_F(ClaudeBridge, LinesInOrderThenExactlyOneDone) {
  // Covers four endings: CR LF loses both bytes, an empty line is still an event, a plain LF, and
  // a last piece without a line end, which is delivered when the output closes.
  write_file(resource_ / "script.out",
             "{\"type\":\"assistant.delta\",\"delta\":\"a\"}\r\n\n{\"type\":\"assistant.final\"}\ntail-without-end");
  const std::string run = start_run("claude_code_bridge_start", R"({"prompt":"q"})");
  // Tells the fake to end; the run would otherwise stay open with its done event outstanding.
  ASSERT_TRUE(send(run, "exit"));
  ASSERT_TRUE(sink_.wait_done(event(run)));
  EXPECT_EQ(sink_.payloads(event(run)),
            (std::vector<std::string>{R"({"line":"{\"type\":\"assistant.delta\",\"delta\":\"a\"}"})", R"({"line":""})",
                                      R"({"line":"{\"type\":\"assistant.final\"}"})",
                                      R"({"line":"tail-without-end"})", R"({"done":true})"}));
  // The done event may be seen a moment before the run is taken off the list, hence the polling.
  EXPECT_TRUE(eventually([&] { return claude_->size() == 0u; }));
  auto late = send(run, "x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "bridge_run_not_found");
}

TEST_F(ClaudeBridge, BadUtf8OrAnOverlongLineEndsTheRun) {
  // The second line is not UTF-8. Lines before it are delivered; it and those after it are not.
  write_file(resource_ / "script.out", "ok\n\xff\xfe\nnever\n");
  const std::string a = start_run("claude_code_bridge_start", "{}");
  ASSERT_TRUE(sink_.wait_done(event(a)));
  EXPECT_EQ(sink_.lines(event(a)), std::vector<std::string>{"ok"});

  // The limit is set before the start of the run it is meant for; the long line is 1001 bytes, one
  // over.
  claude_->max_line = 1000;
  write_file(resource_ / "script.out", "before\n" + std::string(1001, 'x') + "\nafter\n");
  const std::string b = start_run("claude_code_bridge_start", "{}");
  ASSERT_TRUE(sink_.wait_done(event(b)));
  EXPECT_EQ(sink_.lines(event(b)), std::vector<std::string>{"before"});
  // A run ended by the bridge still sends its done event, and sends it once.
  EXPECT_EQ(sink_.done_count(event(b)), 1u);
  EXPECT_TRUE(eventually([&] { return claude_->size() == 0u && !has_zombie_child(); }));
}

TEST_F(ClaudeBridge, SendReachesTheSidecarAndStopIsIdempotent) {
  const std::string run = start_run("claude_code_bridge_start", "{}");
  // A command without a result answers the JSON text null.
  ASSERT_EQ(*send(run, "hello"), "null");
  ASSERT_TRUE(send(run, ""));
  // A line break inside a message is not escaped, so the sidecar reads two lines: three sends give
  // four.
  ASSERT_TRUE(send(run, "two\nlines"));
  ASSERT_TRUE(sink_.wait_for([&] { return sink_.lines(event(run)).size() == 4; }));
  EXPECT_EQ(sink_.lines(event(run)), (std::vector<std::string>{"hello", "", "two", "lines"}));
  // The start line is the first thing the sidecar reads, ahead of any message.
  EXPECT_EQ(received(), (std::vector<std::string>{"{}", "hello", "", "two", "lines"}));

  // The other bridge does not know this run.
  auto other = call("codex_acp_bridge_send", {{"runId", run}, {"message", "x"}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "bridge_run_not_found");

  EXPECT_EQ(*call("claude_code_bridge_stop", {{"runId", run}}), "null");
  // Checked without polling, because the stop answers only after the child has been reaped.
  EXPECT_FALSE(has_zombie_child());
  EXPECT_EQ(*call("claude_code_bridge_stop", {{"runId", run}}), "null");
  // Stopping an ended or unknown run succeeds, so callers need not know whether it is still going.
  EXPECT_EQ(*call("claude_code_bridge_stop", {{"runId", "never-started"}}), "null");
  ASSERT_TRUE(sink_.wait_done(event(run)));
  // Repeated stops do not repeat the done event.
  EXPECT_EQ(sink_.done_count(event(run)), 1u);
}

TEST_F(ClaudeBridge, HungSidecarBlocksOnlyItsOwnSend) {
  const std::string hung = start_run("claude_code_bridge_start", "{}");
  // After this line the fake reads no more, so its input pipe can fill up.
  ASSERT_TRUE(send(hung, "hang"));
  // Far more than a pipe holds: this send blocks until the run is stopped.
  auto blocked = std::async(std::launch::async, [&] { return send(hung, std::string(1 << 20, 'x')); });
  // The message is 1 MiB, while a Linux pipe holds 64 KiB by default. Still waiting after 50 ms
  // shows that the write is stuck.
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);

  // Starting, writing and reading another run must work meanwhile, so no lock shared between runs
  // may be held during a write.
  const std::string other = start_run("claude_code_bridge_start", "{}");
  ASSERT_TRUE(send(other, "ping"));
  ASSERT_TRUE(sink_.wait_for([&] { return sink_.lines(event(other)) == std::vector<std::string>{"ping"}; }));

  // The stop has to get past the stuck writer; ending the sidecar closes the reading end, which
  // makes the write fail.
  EXPECT_EQ(*call("claude_code_bridge_stop", {{"runId", hung}}), "null");
  auto result = blocked.get();
  ASSERT_FALSE(result);
  // On a busy machine the send may reach the bridge only after the stop: then the run is already gone.
  EXPECT_TRUE(result.error() == "Broken pipe" || result.error() == "bridge_run_not_found") << result.error();
  ASSERT_TRUE(sink_.wait_done(event(hung)));
  // Only the second run is left, and TearDown ends it.
  EXPECT_EQ(claude_->size(), 1u);
}

TEST_F(ClaudeBridge, LookupWantsARegularExecutableFile) {
  fs::remove(sidecars_ / bridge::kClaudeSidecar);
  auto missing = call("claude_code_bridge_start", {{"payload", "{}"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "bridge_sidecar_missing");

  // A folder usually has its execute bits set, so checking those alone would accept it.
  fs::create_directory(sidecars_ / bridge::kClaudeSidecar);  // a folder of that name
  EXPECT_EQ(error_of("claude_code_bridge_start", {{"payload", "{}"}}), "bridge_sidecar_missing");
  fs::remove(sidecars_ / bridge::kClaudeSidecar);
  write_file(sidecars_ / bridge::kClaudeSidecar, "#!/bin/sh\n");  // not executable
  EXPECT_EQ(error_of("claude_code_bridge_start", {{"payload", "{}"}}), "bridge_sidecar_missing");

  // Release lookups: the resource folder and the program's folder only.
  auto release = bridge::sidecar_candidate_dirs(resource_, false);
  // The order matters as well: the resource folder is searched before the program's own.
  ASSERT_EQ(release.size(), 2u);
  EXPECT_EQ(release[0], resource_);
  EXPECT_EQ(release[1], fs::path(ZINTH_BIN_DIR));
  auto dev = bridge::sidecar_candidate_dirs(resource_, true);
  // A development lookup adds six more places, with the current folder coming second.
  EXPECT_EQ(dev.size(), 8u);
  EXPECT_EQ(dev[1], fs::current_path());
}

TEST_F(ClaudeBridge, AStartLineThatCannotBeWrittenEndsTheRun) {
  // A sidecar that exits without reading: the large start line cannot be
  // written, and the start cleans up the run it had registered.
  fs::remove(sidecars_ / bridge::kClaudeSidecar);
  // It needs no input to finish, so the reading end of the pipe closes almost at once.
  write_file(sidecars_ / bridge::kClaudeSidecar, "#!/bin/sh\nexit 0\n");
  fs::permissions(sidecars_ / bridge::kClaudeSidecar, fs::perms::owner_all);
  // A short line could fit into the pipe's buffer and seem written although nobody reads it; 1 MiB
  // cannot.
  const Json payload = {{"prompt", std::string(1 << 20, 'p')}};
  auto r = call("claude_code_bridge_start", {{"payload", payload.dump()}});
  ASSERT_FALSE(r);
  // The failed write must come back as an error; SIGPIPE with its default action would end the
  // whole test program.
  EXPECT_EQ(r.error(), "Broken pipe");
  EXPECT_EQ(claude_->size(), 0u);
  // The output reader may be the one ending the child, a moment after the start has answered.
  EXPECT_TRUE(eventually([&] { return !has_zombie_child(); }));
}

}  // namespace
}  // namespace ai_test

namespace ai_test {
namespace {

class ClaudeStandIns : public AgentFixture {
 protected:
  std::string event(const std::string& run_id) { return claude::kEventPrefix + run_id; }
  // Waits for the line break, because the shell creates the file before it writes the number, and
  // an early read could find it empty.
  pid_t pid_in(const char* file) {
    std::string text;
    EXPECT_TRUE(eventually([&] {
      text = slurp(resource_ / file);
      return text.find('\n') != std::string::npos;
    }));
    return static_cast<pid_t>(std::stol(text));
  }
};

TEST_F(ClaudeStandIns, AChildHoldingTheOutputNeitherKeepsTheRunNorOutlivesIt) {
  // The sidecar leaves a child that holds its output open: ended by a stop,
  // or by itself.
  struct Case { const char* ending; bool stop; };
  // With exec the sidecar itself stays until the stop; with exit it goes on its own and leaves
  // only the child behind.
  for (const Case c : {Case{"exec sleep 1000", true}, Case{"exit 0", false}}) {
    // A file from the previous round would yield the process id of a child that is already dead.
    fs::remove(resource_ / "child.pid");
    // The read takes the start line, and the child inherits the output pipe, so the pipe does not
    // close when the sidecar ends.
    stand_in(bridge::kClaudeSidecar, std::string("read line\nsleep 1000 &\necho $! > child.pid\necho ready\n") +
                                         c.ending + "\n");
    const std::string run = start_run("claude_code_bridge_start", "{}");
    ASSERT_TRUE(sink_.wait_for([&] { return !sink_.lines(event(run)).empty(); }));
    const pid_t child = pid_in("child.pid");
    if (c.stop) EXPECT_EQ(*call("claude_code_bridge_stop", {{"runId", run}}), "null");
    ASSERT_TRUE(sink_.wait_done(event(run))) << c.ending;
    EXPECT_EQ(sink_.lines(event(run)), std::vector<std::string>{"ready"});
    // The child would sleep for 1000 seconds, far beyond the wait, so only the bridge can have
    // ended it.
    EXPECT_TRUE(eventually([&] { return !process_alive(child); })) << c.ending;
    // The reader must finish although no end of file came from the sidecar alone.
    EXPECT_TRUE(eventually([&] { return claude_->readers() == 0 && claude_->size() == 0; }));
  }

  // Children that left the group (a new session, a double fork) hold the
  // pipe: the run ends all the same once the sidecar is gone, and they with it.
  for (const Case c : {Case{"exec sleep 1000", true}, Case{"exit 0", false}}) {
    fs::remove(resource_ / "child.pid");
    fs::remove(resource_ / "grandchild.pid");
    // A new session takes the child out of the sidecar's process group, so a signal to the group
    // misses it. The subshell exits at once, which leaves the second sleeper without its parent.
    stand_in(bridge::kClaudeSidecar, std::string("read line\nsetsid sleep 1000 &\necho $! > child.pid\n") +
                                         "(setsid sleep 1000 & echo $! > grandchild.pid)\necho ready\n" + c.ending +
                                         "\n");
    const std::string run = start_run("claude_code_bridge_start", "{}");
    ASSERT_TRUE(sink_.wait_for([&] { return !sink_.lines(event(run)).empty(); }));
    // Both ids are read before the stop, while the scripts' files are certain to be completed.
    const pid_t escaped[] = {pid_in("child.pid"), pid_in("grandchild.pid")};
    if (c.stop) EXPECT_EQ(*call("claude_code_bridge_stop", {{"runId", run}}), "null");
    ASSERT_TRUE(sink_.wait_done(event(run)));
    EXPECT_EQ(sink_.lines(event(run)), std::vector<std::string>{"ready"});
    for (pid_t pid : escaped) EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << c.ending;
  }
}

TEST_F(ClaudeStandIns, AStartLineNeverReadFailsTheStartAndEndsTheRun) {
  stand_in(bridge::kClaudeSidecar, "exec sleep 1000\n");
  // The sidecar stays alive with its pipe open, so the write would neither finish nor fail; only
  // this limit, shortened from its default, ends it.
  claude_->start_write_timeout = 300ms;
  const Json payload = {{"prompt", std::string(1 << 20, 'p')}};  // far more than a pipe holds
  EXPECT_EQ(error_of("claude_code_bridge_start", {{"payload", payload.dump()}}), "bridge_write_timeout");
  // A failed start leaves no run behind for the caller to stop.
  EXPECT_EQ(claude_->size(), 0u);
  EXPECT_TRUE(eventually([&] { return claude_->readers() == 0 && !has_zombie_child(); }));
}

TEST_F(ClaudeStandIns, AFloodingSidecarIsStopped) {
  // exec keeps the process id, so the number written by the shell is also that of the endless
  // writer.
  stand_in(bridge::kClaudeSidecar, "read line\necho $$ > sidecar.pid\nexec yes '{\"type\":\"assistant.delta\",\"delta\":\"x\"}'\n");
  const std::string run = start_run("claude_code_bridge_start", "{}");
  // Makes sure the flood is well under way before the stop, so the stop has to work against a busy
  // reader.
  ASSERT_TRUE(sink_.wait_for([&] { return sink_.payloads(event(run)).size() > 1000; }));
  const pid_t sidecar = pid_in("sidecar.pid");
  EXPECT_EQ(*call("claude_code_bridge_stop", {{"runId", run}}), "null");
  ASSERT_TRUE(sink_.wait_done(event(run)));
  // No polling here: the sidecar must be gone by the time the stop has answered.
  EXPECT_FALSE(process_alive(sidecar));
  EXPECT_EQ(sink_.done_count(event(run)), 1u);
}

TEST_F(ClaudeStandIns, SidecarsStartWithNoBlockedSignals) {
  // $$ is the shell that was started as the sidecar, so the masks shown are its own and not those
  // of grep.
  stand_in(bridge::kClaudeSidecar, "read line\ngrep -E '^Sig(Blk|Ign)' /proc/$$/status\nexec sleep 1000\n");
  // As in the dev server, whose threads block SIGINT and SIGTERM.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  // A new process inherits the signal mask of the thread that starts it, even through exec.
  // Without a reset, the sidecar would keep SIGINT and SIGTERM blocked.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  const std::string run = start_run("claude_code_bridge_start", "{}");
  // Restored right after the start, so the rest of the test and later tests run with the usual
  // mask.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(sink_.wait_for([&] { return sink_.lines(event(run)).size() == 2; }));
  const auto lines = sink_.lines(event(run));
  // The kernel lists the blocked mask before the ignored one, so the two lines come in this order.
  EXPECT_EQ(lines[0], "SigBlk:\t0000000000000000");
  // SIGINT (bit 1), SIGPIPE (bit 12) and SIGTERM (bit 14) are not ignored.
  const unsigned long long ignored = std::stoull(lines[1].substr(lines[1].find('\t') + 1), nullptr, 16);
  // Signal n has bit n - 1 in the mask: SIGPIPE is 13, hence bit 12. An ignored signal stays
  // ignored through exec, so it has to be reset too.
  EXPECT_EQ(ignored & ((1ull << 1) | (1ull << 12) | (1ull << 14)), 0ull) << lines[1];
}

TEST_F(ClaudeStandIns, ChosenRunIdsListenBeforeTheStart) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  write_file(resource_ / "script.out", "first\n");
  // With an id chosen by the caller the event name is known beforehand, so a listener can be in
  // place before the first line arrives.
  auto r = call("claude_code_bridge_start", {{"payload", "{}"}, {"runId", id}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"run_id":")" + id + R"("})");
  ASSERT_TRUE(sink_.wait_for([&] { return !sink_.lines(event(id)).empty(); }));
  EXPECT_EQ(sink_.lines(event(id)), std::vector<std::string>{"first"});

  // The first run is still going, and a second one under its id would mix both outputs in one
  // event name.
  EXPECT_EQ(error_of("claude_code_bridge_start", {{"payload", "{}"}, {"runId", id}}), "bridge_run_exists");
  // The form is checked character by character: one too short, an underscore for a hyphen and a
  // "g" among the hex digits are each refused.
  for (const char* bad : {"", "run-1", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165_70867728950e",
                          "0f8fad5b-d9cb-469f-a165-70867728950g", "../../../../../../../../etc/passwd!"}) {
    EXPECT_EQ(error_of("claude_code_bridge_start", {{"payload", "{}"}, {"runId", bad}}), "bridge_run_id_invalid") << bad;
  }
  // The id stays taken until the run's reader has sent its done event.
  EXPECT_EQ(*call("claude_code_bridge_stop", {{"runId", id}}), "null");
  ASSERT_TRUE(sink_.wait_done(event(id)));
  // The reader ends slightly after its done event, so reuse of the id waits for the reader and not
  // for the event.
  EXPECT_TRUE(eventually([&] { return claude_->readers() == 0; }));
  EXPECT_TRUE(call("claude_code_bridge_start", {{"payload", "{}"}, {"runId", id}}));
}

TEST_F(ClaudeStandIns, AStopDuringTheStartEndsTheRun) {
  // The stop finds only the start's reservation: the sidecar it then starts
  // is ended at once.
  const std::string id = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  // Takes the id before any process exists and gives a ticket that the reservation must present
  // later.
  auto ticket = claude_->reserve(id);
  ASSERT_TRUE(ticket);
  // A reserved id is already taken, although no run stands behind it yet.
  EXPECT_FALSE(claude_->reserve(id));
  bridge::Reservation reservation(*claude_, id, *ticket);
  // There is no process to end yet, so the stop can only mark the reservation as cancelled.
  EXPECT_EQ(*call("claude_code_bridge_stop", {{"runId", id}}), "null");
  auto spawned = bridge::spawn_sidecar({"/bin/sleep", resource_, {}});
  ASSERT_TRUE(spawned) << spawned.error();
  const pid_t pid = spawned->run->child.pid();
  // Handing over the process is where the cancellation is noticed: the call fails and ends the
  // child before it returns.
  auto filled = reservation.fill(spawned->run);
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error(), "bridge_run_cancelled");
  EXPECT_FALSE(process_alive(pid));
  EXPECT_EQ(claude_->size(), 0u);

  // A stop while the start line is being written (the sidecar does not read).
  stand_in(bridge::kClaudeSidecar, "exec sleep 1000\n");
  // Long enough that a time-out cannot be what ends the write; the stop has to.
  claude_->start_write_timeout = 60s;
  const Json payload = {{"prompt", std::string(1 << 20, 'p')}};
  auto started = std::async(std::launch::async, [&] {
    return call("claude_code_bridge_start", {{"payload", payload.dump()}, {"runId", id}});
  });
  // An input for the id means that the reservation has been filled, so this stop meets a real run
  // and not a bare reservation as above.
  ASSERT_TRUE(eventually([&] { return claude_->input_of(id) != nullptr; }));
  EXPECT_EQ(*call("claude_code_bridge_stop", {{"runId", id}}), "null");
  auto r = started.get();
  ASSERT_FALSE(r);
  // The start reports the failed write, which tells this case from a stop that came before the
  // process.
  EXPECT_EQ(r.error(), "Broken pipe");
  EXPECT_EQ(claude_->size(), 0u);
}

}  // namespace
}  // namespace ai_test
