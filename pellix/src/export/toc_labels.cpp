#include "export/toc_labels.hpp"

#include <algorithm>

namespace pellix::export_::epub {

void drop_empty_labels(std::vector<TocEntry>& toc) {
  // Post-order with an explicit stack: a list is pruned once every list
  // below it is, so a label whose sub-entries were all dropped goes too.
  struct Frame {
    std::vector<TocEntry>* list;
    std::size_t next;
  };
  std::vector<Frame> stack{{&toc, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.list->size()) {
      auto& e = (*f.list)[f.next++];
      if (!e.children.empty()) stack.push_back({&e.children, 0});
      continue;
    }
    std::erase_if(*f.list, [](const TocEntry& e) { return e.href.empty() && e.children.empty(); });
    stack.pop_back();
  }
}

std::string_view first_target(const TocEntry& entry) {
  std::vector<const TocEntry*> stack{&entry};
  while (!stack.empty()) {
    const TocEntry* e = stack.back();
    stack.pop_back();
    if (!e->href.empty()) return e->href;
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(&*it);
  }
  return {};
}

}  // namespace pellix::export_::epub
