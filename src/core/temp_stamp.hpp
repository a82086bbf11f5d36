#pragma once
// Names of temporary files carry a stamp "<pid>-<uuid>": the process that
// writes them and a random part. A crash leaves such files behind; the stamp
// tells leftovers of a process that is gone from files a live process is
// still writing, so they can be removed without a lock.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace core {

// A fresh stamp for this process.
std::string new_temp_stamp();

// True when `stamp` was not written by a live process: its process has ended,
// or it has no process part (names from before stamps carried one). A stamp
// of this process is never stale.
bool temp_stamp_is_stale(std::string_view stamp);

// Removes the regular files and symbolic links directly in `dir` named
// `prefix` + stamp + `suffix` whose stamp is stale. Errors are ignored; the
// count of files removed is answered.
size_t remove_stale_temporaries(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix);

}  // namespace core
