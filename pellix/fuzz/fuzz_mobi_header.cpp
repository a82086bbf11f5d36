#include "mobi/header.hpp"
#include "mobi_fuzz_entries.hpp"

namespace pellix::fuzz {

void mobi_header(Input data) {
  auto header = mobi::headers::parse_mobi_header(data);
  if (header) (void)mobi::parser::read_exth(data, *header);
  // The EXTH parser on its own, for blocks the header would not point at.
  (void)mobi::headers::parse_exth(data, mobi::headers::TextEncoding::Cp1252);
}

}  // namespace pellix::fuzz
