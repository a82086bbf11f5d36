#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "extras/table.hpp"

namespace extras {

namespace {

namespace fs = std::filesystem;

using Entry = const Table* (*)();

// The module's one place: the folder of the running program's own file
// (symbolic links resolved by the kernel). An absolute path, so the loader
// searches no library path and never the working folder.
core::Result<fs::path> module_path() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return core::fail("extras_unavailable: the program's own path is unknown");
  return exe.parent_path() / kModuleFileName;
}

core::Result<const Table*> load() {
  auto path = module_path();
  if (!path) return core::fail(std::move(path).error());
  // Kept for the life of the process, like a library linked at start.
  void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = dlerror();
    return core::fail("extras_unavailable: " + (e != nullptr ? std::string(e) : path->string()));
  }
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kTableSymbol));
  const Table* t = entry != nullptr ? entry() : nullptr;
  // A module of another build would call into a different layout.
  if (t == nullptr || t->size != sizeof(Table) || t->version == nullptr ||
      std::string_view(t->version) != ZINTH_VERSION) {
    dlclose(handle);
    return core::fail("extras_unavailable: " + path->string() + " is not a module of this program");
  }
  return t;
}

}  // namespace

core::Result<const Table*> table() {
  static const core::Result<const Table*> loaded = load();
  return loaded;
}

}  // namespace extras
