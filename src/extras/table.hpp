#pragma once
// The back-end functions that need the large libraries: book formats and
// covers (archives, XML, HTML, PDF), Unicode word breaking and case mapping,
// HTTP, and the cipher and digest library (secrets at rest, book ids). The command-line tool and the tool servers are linked without
// them and load them from a module of their own on first use
// (libzinth_extras.so beside the program), so that starting one of these
// programs maps only what a greeting or a database call needs; the desktop
// program and the tests link them directly.
#include <cstddef>
#include <string>

#include "app_kv/secret_box.hpp"
#include "core/result.hpp"
#include "library/commands.hpp"
#include "mcp/embed.hpp"
#include "roam/text_norm.hpp"
#include "search/segmenter.hpp"

namespace extras {

struct Table {
  // The module's view of this table and its program version, checked by the
  // loader before any call.
  size_t size = sizeof(Table);
  const char* version = ZINTH_VERSION;
  decltype(&library::commands::import_books) import_books = nullptr;
  decltype(&search::repo::segment_han) segment_han = nullptr;
  decltype(&roam::trim_unicode) trim_unicode = nullptr;
  decltype(&roam::to_lower_unicode) to_lower_unicode = nullptr;
  decltype(&mcp::embed_query) embed_query = nullptr;
  decltype(&app_kv::secret_box::protect) protect_secret = nullptr;
  decltype(&app_kv::secret_box::unprotect) unprotect_secret = nullptr;
};

// The module's exported entry: answers its table.
inline constexpr const char* kTableSymbol = "zinth_extras_table";
inline constexpr const char* kModuleFileName = "libzinth_extras.so";

// The loaded module's table; loads the module on the first call. The error
// names the module and why it could not be loaded.
core::Result<const Table*> table();

}  // namespace extras
