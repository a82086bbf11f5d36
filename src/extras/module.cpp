// The module's entry point: the table of its functions.
#include "extras/table.hpp"

extern "C" __attribute__((visibility("default"))) const extras::Table* zinth_extras_table() {
  // The initialisers are matched by position, so they must follow the member order of Table.
  // Neighbours of equal type, such as protect and unprotect, would swap without a compile error.
  static const extras::Table table{sizeof(extras::Table), ZINTH_VERSION, &library::commands::import_books,
                                   &search::repo::segment_han, &roam::trim_unicode, &roam::to_lower_unicode,
                                   &mcp::embed_query, &app_kv::secret_box::protect,
                                   &app_kv::secret_box::unprotect};
  return &table;
}
