#include "pellix/metadata.hpp"

namespace pellix {

TocEntry::~TocEntry() {
  if (children.empty()) return;
  // Move every descendant list into one flat list before it is released, so
  // each entry dies with no children of its own.
  std::vector<TocEntry> pending = std::move(children);
  children.clear();
  while (!pending.empty()) {
    TocEntry e = std::move(pending.back());
    pending.pop_back();
    for (auto& c : e.children) pending.push_back(std::move(c));
    e.children.clear();
  }
}

}  // namespace pellix
