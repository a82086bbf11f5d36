#include "mobi/trailing.hpp"
#include "mobi_fuzz_entries.hpp"

namespace pellix::fuzz {

void mobi_trailing(Input data) {
  if (data.size() < 2) return;
  const auto flags = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  auto text = mobi::parser::strip_trailing_entries(data.subspan(2), flags);
  // The result must be a leading part of the record.
  if (text.size() > data.size() - 2 || (!text.empty() && text.data() != data.data() + 2)) __builtin_trap();
}

}  // namespace pellix::fuzz
