#include "commands/modules.hpp"
#include "commands/table.hpp"

namespace commands {

void register_ai_chat_commands(Table& /*t*/) {}

}  // namespace commands
