/*
 * run_server writes the input to a file, starts the program with its three standard streams tied
 * to files, waits for it to end and reads the results back. Files instead of pipes mean that large
 * output can't block the server while the parent is waiting. Ran keeps the raw text for byte-exact
 * checks and splits or parses it only when asked. call_line builds input for it.
 */
#pragma once
// Runs a tool server of build/bin with a chosen environment and standard
// input, and collects its exit code, output lines and standard error.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace mcp_test {

using Json = nlohmann::json;

struct Ran {
  // Stays -1 when the process was ended by a signal.
  int exit_code = -1;
  std::string out;
  std::string err;

  std::vector<std::string> lines() const {
    std::vector<std::string> r;
    std::istringstream s(out);
    // A last line without a line feed counts too, and empty output gives an empty list.
    for (std::string l; std::getline(s, l);) r.push_back(l);
    return r;
  }
  // The parsed output lines.
  std::vector<Json> messages() const {
    std::vector<Json> r;
    // Throws on a line that isn't JSON, so stray output fails the test.
    for (const auto& l : lines()) r.push_back(Json::parse(l));
    return r;
  }
};

// Environment: the test process's own without any TOLVAN_ variable, plus
// `vars` (a value of nullopt leaves the variable out).
inline Ran run_server(const std::string& program, const std::map<std::string, std::optional<std::string>>& vars,
                      const std::string& input) {
  namespace fs = std::filesystem;
  // The process id keeps test programs running side by side apart, and the counter keeps calls
  // within one program apart.
  static int counter = 0;
  const fs::path base =
      fs::temp_directory_path() / ("zinth-mcp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  const fs::path in_p = base.string() + ".in", out_p = base.string() + ".out", err_p = base.string() + ".err";
  // The temporary stream is flushed and closed at the end of this statement, before the child
  // opens the file.
  std::ofstream(in_p, std::ios::binary) << input;

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    // Settings from the developer's shell must not reach the server under test.
    if (kv.starts_with("TOLVAN_")) continue;
    env.emplace_back(kv);
  }
  for (const auto& [k, v] : vars)
    if (v) env.push_back(k + "=" + *v);
  std::vector<char*> envp;
  // Pointers are taken only after `env` is complete, since a growing vector could move its
  // strings.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string path = std::string(ZINTH_BIN_DIR) + "/" + program;
  pid_t pid = ::fork();
  // A program that can't be started ends as exit code 127.
  if (pid == 0) {
    int in = ::open(in_p.c_str(), O_RDONLY);
    int out = ::open(out_p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    char* argv[] = {path.data(), nullptr};
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Ran r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  };
  r.out = slurp(out_p);
  r.err = slurp(err_p);
  // With an error code, a failed removal is ignored instead of throwing.
  std::error_code ec;
  fs::remove(in_p, ec);
  fs::remove(out_p, ec);
  fs::remove(err_p, ec);
  return r;
}

// One "tools/call" request line.
inline std::string call_line(int id, const std::string& name, const Json& args = Json::object()) {
  // dump() without an indent escapes line feeds inside strings, so the message stays on the one
  // line that the server reads.
  return Json{{"id", id}, {"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}}
             .dump() +
         "\n";
}

}  // namespace mcp_test
