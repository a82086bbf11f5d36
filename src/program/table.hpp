#pragma once
// The program's command table: the table every module registers into
// (commands/table.hpp) with each module's bodies installed.
#include "commands/table.hpp"

namespace program {

commands::Table build_table();

}  // namespace program
