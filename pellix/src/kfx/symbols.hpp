#pragma once
// KFX symbol ids: the shared table compiled into the program (ids 0 to 851)
// and a book's local symbols (852 upward), and the one rule that turns a value
// into the name it stands for.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kfx/ion.hpp"

namespace pellix::kfx::symbols {

inline constexpr std::uint64_t kSharedCount = 852;  // ids 0..851
inline constexpr std::uint64_t kFirstLocal = 852;

using LocalSymbols = std::vector<std::string>;

// The shared table's text of an id below 852.
std::string_view shared_text(std::uint64_t id);
// The first shared id whose text equals `text`.
std::optional<std::uint64_t> shared_id(std::string_view text);
// The local symbols of a document-symbol blob; any failure gives none.
LocalSymbols read_local_symbols(std::span<const std::uint8_t> bytes);
// A String's own text, or a Symbol's name; none for any other value.
std::optional<std::string_view> text_of(const ion::IonValue& value, const LocalSymbols& local);
std::optional<std::string_view> text_of_id(std::uint64_t id, const LocalSymbols& local);
// text_of for an optional field: none when absent.
inline std::optional<std::string_view> text_of(const ion::IonValue* value, const LocalSymbols& local) {
  if (!value) return std::nullopt;
  return text_of(*value, local);
}

}  // namespace pellix::kfx::symbols
