#pragma once
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace milestones::repo {

// Records a milestone once per (kind, dedupe_key); a repeat is skipped and
// counts as success. `day` is the local calendar day of `occurred_at`.
core::Status insert_event(core::sql::Connection& conn, const std::string& id, const std::string& kind,
                          int64_t occurred_at, const std::string& dedupe_key, const std::string& meta_json);

}  // namespace milestones::repo
