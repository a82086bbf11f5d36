#include "vector/query.hpp"

namespace vector::repo {

core::Result<std::vector<VectorHitDto>> query_book(core::sql::Connection& /*conn*/,
                                                   const std::filesystem::path& /*vectors_dir*/,
                                                   const std::string& /*book_id*/,
                                                   const std::vector<float>& /*query*/, uint64_t /*k*/,
                                                   const std::optional<std::string>& /*chapter_key*/) {
  return core::fail("Index file not found");
}

}  // namespace vector::repo
