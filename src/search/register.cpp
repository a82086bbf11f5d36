#include "commands/modules.hpp"
#include "commands/table.hpp"

namespace commands {

void register_search_commands(Table& /*t*/) {}

}  // namespace commands
