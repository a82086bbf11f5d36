#include "commands/modules.hpp"
#include "commands/table.hpp"

namespace commands {

void register_library_commands(Table& /*t*/) {}

}  // namespace commands
