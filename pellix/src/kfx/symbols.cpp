/*
 * Resolves symbol ids to names and back, using a compiled-in table for the low ids and a book's
 * own list, read from an Ion blob, for those above.
 */
#include "kfx/symbols.hpp"

namespace pellix::kfx::symbols {

namespace {

constexpr std::string_view kShared[] = {
#include "kfx/shared_symbols.inc"
};
// Lookups test ids against kSharedCount alone, so a table of another length must stop the build.
static_assert(std::size(kShared) == kSharedCount);

constexpr std::uint64_t kSymbolsField = 7;

}  // namespace

std::string_view shared_text(std::uint64_t id) { return id < kSharedCount ? kShared[id] : std::string_view(); }

std::optional<std::uint64_t> shared_id(std::string_view text) {
  for (std::uint64_t i = 0; i < kSharedCount; ++i)
    if (kShared[i] == text) return i;
  return std::nullopt;
}

LocalSymbols read_local_symbols(std::span<const std::uint8_t> bytes) {
  LocalSymbols out;
  auto value = ion::parse_stream(bytes);
  if (!value) return out;
  const auto& table = value->unwrapped();
  const auto* list = table.field(kSymbolsField);
  if (!list || !list->is_list()) return out;
  for (const auto& element : list->children)
    if (element.is_string()) out.push_back(element.bytes);
  return out;
}

// A local name is returned as a view into `local`, which must outlive it.
std::optional<std::string_view> text_of_id(std::uint64_t id, const LocalSymbols& local) {
  if (id < kSharedCount) return kShared[id];
  // Ids below 852 have already returned, so the subtraction cannot wrap; 852 maps to index 0.
  if (id - kFirstLocal < local.size()) return std::string_view(local[id - kFirstLocal]);
  return std::nullopt;
}

std::optional<std::string_view> text_of(const ion::IonValue& value, const LocalSymbols& local) {
  if (value.is_string()) return std::string_view(value.bytes);
  if (value.is_symbol()) return text_of_id(value.symbol, local);
  return std::nullopt;
}

}  // namespace pellix::kfx::symbols
