#pragma once
// The review figures of the overview from two reads in id order (the card
// ids and the review states, each from its own index) merged in one pass,
// instead of one index lookup per card in the seeding statement and another
// in the due count.
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace roam::repo {

struct CardScan {
  // Cards (notes that are not deleted and whose text is not blank) that
  // have no review state yet: the rows seed_review_state would insert.
  int64_t without_state = 0;
  // What count_due answers for `today`.
  int64_t due = 0;
};

// Both reads see one snapshot of the database.
core::Result<CardScan> scan_cards(core::sql::Connection& conn, const std::string& today);

}  // namespace roam::repo
