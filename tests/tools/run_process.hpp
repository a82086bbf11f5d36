/*
 * Starts a program, waits for it to end and returns its results, passing all three standard
 * streams through temporary files. With files in place of pipes, neither side can block on a full
 * pipe, however much is written.
 */
#pragma once
// Runs a program of build/bin with arguments and optional standard input,
// and collects its exit code and both output streams.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_tools {

struct Ran {
  // Stays -1 when the program was ended by a signal.
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Ran run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& stdin_text = "") {
  namespace fs = std::filesystem;
  // The names depend only on this process's id, so runs within one process must follow one
  // another; two at once would share files.
  fs::path base = fs::temp_directory_path() / ("zinth-run-" + std::to_string(::getpid()));
  fs::path in_p = base.string() + ".in", out_p = base.string() + ".out", err_p = base.string() + ".err";
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // child opens it.
  std::ofstream(in_p, std::ios::binary) << stdin_text;
  std::string path = std::string(ZINTH_BIN_DIR) + "/" + program;
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(in_p.c_str(), O_RDONLY);
    int out = ::open(out_p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(path.data());
    // execv takes non-const pointers but does not change the strings.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Ran r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out_p);
  r.err = slurp(err_p);
  fs::remove(in_p);
  fs::remove(out_p);
  fs::remove(err_p);
  return r;
}

}  // namespace test_tools
