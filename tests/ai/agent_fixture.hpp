#pragma once
// A temporary resource folder holding the fake agent programs under
// `bin/linux/<arch>` (started through the real sidecar lookup), a data
// folder, the bridge and sign-in commands over states whose time-outs only
// end a hung test, and a sink that records every emitted event.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/sidecar.hpp"
#include "claude/bridge.hpp"
#include "codex/bridge.hpp"
#include "commands/table.hpp"
#include "core/child_process.hpp"
#include "sso/loopback.hpp"
#include "support/temp_dir.hpp"

namespace ai_test {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a wait for an event may last before the test counts as hung.
// Only a hang reaches it: a slow machine makes a test slower, never failed.
inline constexpr std::chrono::milliseconds kHungAfter = 120s;

// Polls `pred` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = kHungAfter) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// True while the process exists and has not ended (a zombie counts as ended).
inline bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' && text[paren + 2] != 'X';
}

// True when a child of this process has ended and was not reaped.
inline bool has_zombie_child() {
  siginfo_t info{};
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;  // no children at all
  return info.si_pid != 0;
}

// Runs `program` with `env` added, `input` on its standard input; its whole
// output, or the error of starting it.
inline core::Result<std::string> run_program(const fs::path& program,
                                             std::vector<std::pair<std::string, std::string>> env,
                                             const std::string& input) {
  core::Fd in, out;
  auto child = core::proc::Child::spawn({program, fs::temp_directory_path(), std::move(env)}, in, out);
  if (!child) return core::fail(child.error());
  (void)core::proc::write_all(in.get(), input);
  in.reset();
  std::string text;
  char buf[8192];
  for (ssize_t n; (n = ::read(out.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  child->wait();
  return text;
}

class EventSink {
 public:
  void push(const std::string& name, const std::string& json) {
    std::lock_guard lock(mu_);
    events_.emplace_back(name, json);
    cv_.notify_all();
  }
  // The payloads emitted under `name`, in order.
  std::vector<std::string> payloads(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [n, j] : events_) {
      if (n == name) out.push_back(j);
    }
    return out;
  }
  // The `line` members of the events under `name`.
  std::vector<std::string> lines(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& p : payloads(name)) {
      auto j = Json::parse(p);
      if (j.contains("line")) out.push_back(j["line"].get<std::string>());
    }
    return out;
  }
  // Waits until `pred` (which reads the sink) holds. It is checked again
  // after every new event, including one pushed while it was being checked.
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = kHungAfter) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mu_);
    while (true) {
      const size_t seen = events_.size();
      lock.unlock();
      const bool ok = pred();
      lock.lock();
      if (ok) return true;
      if (!cv_.wait_until(lock, until, [&] { return events_.size() != seen; })) return false;
    }
  }
  bool wait_done(const std::string& name, std::chrono::milliseconds limit = kHungAfter) {
    return wait_for([&] { return done_count(name) > 0; }, limit);
  }
  size_t done_count(const std::string& name) {
    size_t n = 0;
    for (const auto& p : payloads(name)) n += p == R"({"done":true})";
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class AgentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    resource_ = dir_.path() / "resources";
    sidecars_ = resource_ / bridge::sidecar_subdir();
    fs::create_directories(sidecars_);
    link_fake("fake_claude_bridge", bridge::kClaudeSidecar);
    link_fake("fake_codex_acp", bridge::kCodexSidecar);
    tool_server(bridge::kReaderMcp);
    tool_server(bridge::kThoughtMcp);
    ctx_.state = core::AppState::from_app_data_dir(dir_.path() / "data");
    ctx_.resource_dir = resource_;
    ctx_.emit = [this](const std::string& name, const std::string& json) { sink_.push(name, json); };
    // The bridges' own reply limits (30 s) stay: only a test of a time-out
    // shortens one, for the request that is never answered.
    sso_->deadline = kHungAfter;
    sso_->request_timeout = kHungAfter;
    claude::register_commands(table_, claude_);
    codex::register_commands(table_, codex_);
    sso::register_commands(table_, sso_);
  }
  void TearDown() override {
    table_ = commands::Table();  // ends every run still registered
    EXPECT_TRUE(eventually([&] { return claude_->readers() == 0 && codex_->readers() == 0; }));
    EXPECT_FALSE(has_zombie_child());
  }

  void link_fake(const char* fake, const char* as) {
    fs::create_symlink(fs::path(ZINTH_BIN_DIR) / fake, sidecars_ / as);
  }
  void tool_server(const char* name) {
    std::ofstream(sidecars_ / name) << "#!/bin/sh\n";
    fs::permissions(sidecars_ / name, fs::perms::owner_all);
  }
  void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  // Puts a shell script in the place of a fake agent program.
  void stand_in(const char* as, const std::string& script) {
    fs::remove(sidecars_ / as);
    write_file(sidecars_ / as, "#!/bin/sh\n" + script);
    fs::permissions(sidecars_ / as, fs::perms::owner_all);
  }

  commands::Reply call(const std::string& name, const Json& args) {
    commands::Payload p;
    p.value = args;
    return commands::call(table_, name, p, ctx_);
  }
  // The error text of a call, or "" when it succeeded.
  std::string error_of(const std::string& name, const Json& args) {
    auto r = call(name, args);
    return r ? std::string() : r.error();
  }
  // Starts a run; the run id, or the test fails.
  std::string start_run(const char* command, const Json& payload) {
    auto r = call(command, {{"payload", payload.is_string() ? payload.get<std::string>() : payload.dump()}});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r) return "";
    return Json::parse(*r)["run_id"].get<std::string>();
  }
  std::vector<std::string> received() {
    std::vector<std::string> out;
    std::istringstream in(slurp(resource_ / "received.log"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  testing_support::TempDir dir_;
  fs::path resource_;
  fs::path sidecars_;
  EventSink sink_;
  commands::Context ctx_;
  std::shared_ptr<claude::ClaudeBridgeState> claude_ = claude::make_state();
  std::shared_ptr<codex::CodexBridgeState> codex_ = codex::make_state();
  std::shared_ptr<sso::LoopbackAuthState> sso_ = sso::make_state();
  commands::Table table_;
};

}  // namespace ai_test
