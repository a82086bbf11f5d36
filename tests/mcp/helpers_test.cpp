// Text clamps, local calendar days and the evidence store.
#include <gtest/gtest.h>

#include "mcp/evidence.hpp"
#include "mcp/local_time.hpp"
#include "mcp/text_clamp.hpp"
#include "stats/support.hpp"

namespace lt = mcp::local_time;
using namespace mcp::text;

// Limits count characters, not bytes, but the ellipsis is treated in two ways. clamp_text fits it
// inside the limit, so 11 letters at 10 become 9 and the ellipsis. clamp_snippet and
// clamp_chunk_text put it after the full 120 or 200, and the latter also tells whether it cut.
TEST(McpText, Clamps) {
  EXPECT_EQ(clamp_text("  abcde  ", 10), "abcde");
  EXPECT_EQ(clamp_text("abcdefghij", 10), "abcdefghij");
  EXPECT_EQ(clamp_text("abcdefghijk", 10), "abcdefghi\u2026");
  // 200 characters but 600 bytes, so a limit of 380 bytes would cut it.
  std::string han;
  for (int i = 0; i < 200; ++i) han += "\u4e2d";
  EXPECT_EQ(clamp_text(han, 380), han);
  EXPECT_EQ(clamp_snippet(std::string(120, 'a')), std::string(120, 'a'));
  EXPECT_EQ(clamp_snippet(std::string(121, 'a')), std::string(120, 'a') + "\u2026");
  EXPECT_EQ(clamp_snippet(" \n\u3000 "), "");
  EXPECT_EQ(clamp_chunk_text(std::string(200, 'a'), 200), std::make_pair(std::string(200, 'a'), false));
  EXPECT_EQ(clamp_chunk_text(std::string(201, 'a'), 200), std::make_pair(std::string(200, 'a') + "\u2026", true));
  EXPECT_EQ(clamp_chunk_text("  ", 200), std::make_pair(std::string(), false));
  EXPECT_EQ(normalize_text(" one\t\ntwo  three "), "one two three");
  EXPECT_EQ(normalize_text(" \u00a0\n"), "");
  EXPECT_EQ(lower("MiXeD 42"), "mixed 42");
  EXPECT_EQ(lower("\u00c9T\u00c9 \u0130"), "\u00e9t\u00e9 i\u0307");
}

TEST(McpLocalTime, Rfc3339) {
  EXPECT_EQ(lt::parse_rfc3339_ms("2025-01-01T00:00:00Z"), 1735689600000);
  // 10:30 at +08:00 is 02:30 UTC, 9,000,000 ms after the line above.
  EXPECT_EQ(lt::parse_rfc3339_ms("2025-01-01T10:30:00+08:00"), 1735698600000);
  // A small "t" is accepted, the fraction is cut to 123 ms and not rounded to 124, and the offset
  // of -00:30 adds 1,800,000 ms.
  EXPECT_EQ(lt::parse_rfc3339_ms("2025-01-01t00:00:00.1239-00:30"), 1735691400123);
  // An offset is required and needs its colon, hour 24 and impossible dates are refused, and
  // nothing may follow the end.
  for (const char* bad : {"2025-01-01", "2025-01-01T00:00:00", "yesterday", "2025-02-30T00:00:00Z", "2025-01-01T24:00:00Z",
                          "2025-01-01T00:00:00+0800", "2025-01-01T00:00:00Zjunk"})
    EXPECT_FALSE(lt::parse_rfc3339_ms(bad).has_value()) << bad;
}

TEST(McpLocalTime, CalendarDaysAcrossDaylightSaving) {
  stats_test::ScopedTz tz("America/Sao_Paulo");  // 2018: midnight skipped on 4 Nov, repeated hour on 17 Feb
  EXPECT_FALSE(lt::local_day_start_ms("2018-11-04").has_value());  // 00:00 does not exist
  ASSERT_TRUE(lt::local_day_start_ms("2018-11-05").has_value());
  EXPECT_EQ(lt::to_local_day_key(*lt::local_day_start_ms("2018-11-05")), "2018-11-05");
  EXPECT_FALSE(lt::local_day_start_ms("2018-02-30").has_value());
  // The month needs both digits.
  EXPECT_FALSE(lt::local_day_start_ms("2018-1-05").has_value());
  stats_test::ScopedTz ny("America/New_York");
  // 2025-03-09 has 23 hours, 2025-11-02 has 25.
  const int64_t mar9 = *lt::local_day_start_ms("2025-03-09"), mar10 = *lt::local_day_start_ms("2025-03-10");
  // The clocks go forward during 9 March, so the two midnights lie one hour closer than usual.
  EXPECT_EQ(mar10 - mar9, 23 * 3600000LL);
  EXPECT_EQ(lt::day_key(lt::add_days(*lt::parse_day_key("2025-03-31"), -29)), "2025-03-02");
  EXPECT_EQ(lt::day_key(lt::add_days(*lt::parse_day_key("2024-03-01"), -1)), "2024-02-29");
  // Three calendar days before 12:00 on 10 March is 12:00 on 7 March, 71 hours earlier.
  const int64_t noon = mar10 + 12 * 3600000LL;
  // Subtracting 3 times 24 hours would land on 11:00, as the lost hour lies in between.
  EXPECT_EQ(noon - lt::same_time_days_before(noon, 3), 71 * 3600000LL);
}

TEST(McpEvidence, PrefixedIdsAndBound) {
  mcp::EvidenceStore<int> store("thit_", 3);
  // Equal values are not merged: each put gets an id of its own.
  const std::string a = store.put(1), b = store.put(1);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("thit_"));
  // Five characters of prefix and 36 after it.
  EXPECT_EQ(a.size(), 41u);
  store.put(2);
  store.put(3);
  store.put(4);
  // Five values went in and three remain. Which ones were dropped is not checked here.
  EXPECT_EQ(store.size(), 3u);
}
