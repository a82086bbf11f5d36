/*
 * Checks core::json::is_canonical against a slower definition, parsing a text and writing it back
 * compactly. A table of fixed texts must get the same answer from both, apart from one known
 * difference over escapes in member names. Random documents then go through the writer, whose
 * output must be accepted, and nested arrays pin the depth limit.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/json_canonical.hpp"

namespace {

using core::json::Json;

// The reference: the text is canonical when parsing and writing it again
// gives it back unchanged.
bool reference(const std::string& text) {
  // A text that does not parse ends here with false, so the parsed value is read only on success.
  auto parsed = core::json::parse(text);
  return parsed && core::json::compact(*parsed) == text;
}

TEST(JsonCanonical, AgreesWithParseAndWriteBack) {
  const std::string cases[] = {
      "null", "true", "false", "0", "-1", "12", "-0", "01", "1.0", "1.5", "1.50", "1e21", "1e+21", "1E21", "0.001",
      "1e-7", "100000000000000000000", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "2.0", "-0.0", "1e999", ".5", "1.", "-", "\"\"", "\"a\"", "\"\\u0000\"", "\"\\u001F\"",
      "\"\\u001f\"", "\"\\n\"", "\"\\u000a\"", "\"\\/\"", "\"\\u00e9\"", "\"\xc3\xa9\"", "\"\xff\"", "\"\xed\xa0\x80\"",
      "\"\x7f\"", "\"tab\there\"", "[]", "{}", "[1,2]", "[1, 2]", "[1,]", "[,1]", "{\"a\":1,\"b\":2}",
      "{\"b\":1,\"a\":2}", "{\"a\":1,\"a\":2}", "{\"a\":1,}", "{\"a\" :1}", "{\"B\":1,\"a\":1}",
      "{\"a\":{\"c\":[{\"e\":null,\"d\":0}]}}", "{\"a\":{\"c\":[{\"d\":0,\"e\":null}]}}", "[[[]]]", "[[[]]", "[]]",
      " 1", "1 ", "", "nul", "[true,false,null]", "{\"\xc3\xa9\":1,\"z\":2}", "{\"z\":2,\"\xc3\xa9\":1}",
      "\"unterminated", "[\"a\\\"b\"]", "3.141592653589793", "0.1", "5e-324", "1.7976931348623157e308",
  };
  for (const auto& c : cases) EXPECT_EQ(core::json::is_canonical(c), reference(c)) << c;
  // Member names holding an escape always take the slow path.
  EXPECT_TRUE(reference("{\"\\n\":1}"));
  // Here the two differ on purpose: false for a text the reference accepts. Such a name would
  // therefore fail the loop above if added to the table.
  EXPECT_FALSE(core::json::is_canonical("{\"\\n\":1}"));
}

TEST(JsonCanonical, RandomDocumentsAndNesting) {
  std::mt19937 rng(7);
  auto random_value = [&](auto&& self, int depth) -> Json {
    // Below depth 3 only the five scalar cases can be drawn, so arrays and objects nest at most
    // four deep and the recursion ends.
    switch (rng() % (depth > 3 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return static_cast<int64_t>(rng()) - (1 << 30);
      case 2: return std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 80) - 40);
      case 3: {
        std::string s;
        for (int i = rng() % 6; i > 0; --i) s.push_back(static_cast<char>(rng() % 128));
        return s;
      }
      case 4: return rng() % 2 == 0;
      case 5: {
        Json a = Json::array();
        for (int i = rng() % 4; i > 0; --i) a.push_back(self(self, depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // Names are single letters and need no escape, which keeps these documents clear of the
        // refusal shown above.
        for (int i = rng() % 4; i > 0; --i) o[std::string(1, static_cast<char>('a' + rng() % 26))] = self(self, depth + 1);
        return o;
      }
    }
  };
  for (int i = 0; i < 500; ++i) {
    const std::string text = core::json::compact(random_value(random_value, 0));
    ASSERT_TRUE(core::json::is_canonical(text)) << text;
  }
  // Deep nesting is refused without recursion, at the parser's limit.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(core::json::is_canonical(deep));
  const std::string at_limit = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(core::json::is_canonical(at_limit));
}

}  // namespace
