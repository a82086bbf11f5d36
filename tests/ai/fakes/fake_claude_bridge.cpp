// Stand-in for the Claude Code bridge sidecar in tests. It works in its
// working folder: every line it reads is appended to `received.log`; after
// the start line it writes the bytes of `script.out` (when present) to its
// output; every later line is echoed back unchanged, except "hang" (stop
// reading the input, keep running) and "exit" (end now).
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main() {
  std::string line;
  bool first = true;
  while (std::getline(std::cin, line)) {
    {
      std::ofstream log("received.log", std::ios::app | std::ios::binary);
      log << line << "\n";
    }
    if (first) {
      first = false;
      std::ifstream script("script.out", std::ios::binary);
      if (script) {
        std::string bytes((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
        std::cout << bytes << std::flush;
      }
      continue;
    }
    if (line == "hang") {
      for (;;) ::pause();
    }
    if (line == "exit") return 0;
    std::cout << line << "\n" << std::flush;
  }
  return 0;
}
