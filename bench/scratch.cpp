/*
 * Creates uniquely named folders with mkdtemp, nesting each caller's folder under one per-process
 * root whose static destructor deletes the whole tree.
 */
#include "scratch.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace bench {
namespace {

std::filesystem::path make_temp_dir(const std::filesystem::path& parent, std::string_view name) {
  std::string tmpl = (parent / (std::string(name) + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so tmpl itself holds the final path afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// The process's folder, made on first use and removed at exit.
class Root {
 public:
  Root() : path_(make_temp_dir(std::filesystem::temp_directory_path(), "zinth-bench")) {}
  ~Root() {
    std::error_code ec;
    // Filesystem errors go into ec, since an exception leaving a destructor would terminate the
    // process.
    std::filesystem::remove_all(path_, ec);
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::filesystem::path scratch_dir(std::string_view name) {
  // Destroyed on normal exit only; std::abort skips static destructors, so the folders then
  // remain.
  static const Root root;
  return make_temp_dir(root.path(), name);
}

}  // namespace bench
