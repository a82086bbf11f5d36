#pragma once
// A book's chapters as the document model, for the writers inside the
// library: each compiled on first request and then shared.
#include <memory>

#include "ir/chapter.hpp"
#include "pellix/book.hpp"

namespace pellix {

Result<std::shared_ptr<const ir::Chapter>> load_chapter(Book& book, ChapterId id);

}  // namespace pellix
