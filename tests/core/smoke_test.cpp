/*
 * Pins the text of floating-point numbers: plain or exponent layout by size, and null for
 * infinity.
 */
#include <gtest/gtest.h>

#include "core/json_text.hpp"

TEST(JsonText, FloatLayout) {
  struct Case { double v; const char* text; };
  const Case cases[] = {{2.0, "2.0"}, {1.5, "1.5"}, {0.001, "0.001"}, {1e21, "1e21"}, {1e-7, "1e-7"},
                        {100.0, "100.0"}, {-0.5, "-0.5"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"},
                        {0.1 + 0.2, "0.30000000000000004"}, {123456.789, "123456.789"}, {1.5e-5, "0.000015"}};
  for (const auto& c : cases) EXPECT_EQ(core::json::format_f64(c.v), c.text) << c.v;
  // Widened to double, 0.1f would print as 0.10000000149011612, so the digits must be chosen at
  // float precision.
  EXPECT_EQ(core::json::format_f32(0.1f), "0.1");
  EXPECT_EQ(core::json::format_f64(std::numeric_limits<double>::infinity()), "null");
}
