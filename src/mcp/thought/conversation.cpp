// Earlier conversations with the two in-app assistants over a time window.
#include <algorithm>

#include "ai_chat/repo.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "mcp/local_time.hpp"
#include "mcp/text_clamp.hpp"
#include "mcp/thought/server.hpp"
#include "mcp/tool_args.hpp"

namespace mcp::thought {

namespace {

// A flat 24 hours. A local day can be shorter or longer when the clocks change, so the day windows
// use this only where a midnight cannot be computed.
constexpr int64_t kDayMs = 86400000;

// One turn that passed the filters. It carries copies of its session's fields, so the turns of
// several sessions can be sorted together and written out without going back to the session list.
struct Turn {
  std::string kind, session_id, session_title;
  std::optional<std::string> session_summary;
  std::string turn_id;
  int64_t created_at = 0;
  std::optional<std::string> module;
  std::string user, assistant;
};

// Both ends are inclusive: a turn is dropped only when its time is below start or above end.
struct Window {
  int64_t start = 0;
  int64_t end = 0;
};

// The local day holding `base`: from its midnight (the base itself when that
// midnight does not exist or exists twice) to one millisecond before the
// next local midnight.
Window local_day_window(int64_t base) {
  const local_time::Date d = local_time::date_of(base);
  Window w;
  w.start = local_time::local_midnight_ms(d).value_or(base);
  // The next midnight must lie after the start to be usable; otherwise the day is taken as 24
  // hours long.
  if (auto next = local_time::local_midnight_ms(local_time::add_days(d, 1)); next && *next > w.start) w.end = *next - 1;
  else w.end = w.start + kDayMs - 1;
  return w;
}

// Turns the preset into a window. An absent or unknown preset falls through to the last-days case
// at the bottom, which defaults to 3 days and ends at now.
Window window_of(const Json& a, int64_t now) {
  const std::string preset = args::text(a, "preset").value_or("last_n_days");
  if (preset == "today") return local_day_window(now);
  if (preset == "yesterday") {
    const local_time::Date y = local_time::add_days(local_time::date_of(now), -1);
    // Any moment of the day would do as the base; its midnight makes the window start there. When
    // that midnight is missing or ambiguous, the base is the moment 24 hours ago.
    if (auto m = local_time::local_midnight_ms(y)) return local_day_window(*m);
    return local_day_window(now - kDayMs);
  }
  // The ends are filled in separately: a missing start means three days (259200000 ms) before now,
  // a missing end means now. A start later than the end matches no turn.
  if (preset == "custom")
    return Window{args::integer(a, "startAtMs").value_or(now - 3 * kDayMs), args::integer(a, "endAtMs").value_or(now)};
  const int64_t days = args::integer_or(a, "days", 3, 1, 60);
  return Window{local_time::same_time_days_before(now, static_cast<int>(days)), now};
}

// The payload's members this tool reads; none when the payload lacks one.
struct Payload {
  std::string kind, turn_id, question, answer;
  int64_t created_at = 0;
};

// Demands version 1, a string kind, and a turn with a string id, an integer createdAt and a string
// question; without any of these the turn is skipped. The answer is optional and stays empty when
// absent, so an unanswered question is still listed.
std::optional<Payload> read_payload(const std::string& text) {
  auto parsed = core::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& p = *parsed;
  auto v = p.find("v");
  // An empty optional also compares unequal to 1, so a version that is not an integer is refused
  // here too.
  if (v == p.end() || args::as_integer(*v) != 1) return std::nullopt;
  auto kind = p.find("kind");
  auto turn = p.find("turn");
  if (kind == p.end() || !kind->is_string() || turn == p.end() || !turn->is_object()) return std::nullopt;
  auto id = turn->find("id");
  auto created = turn->find("createdAt");
  auto question = turn->find("question");
  if (id == turn->end() || !id->is_string() || created == turn->end() || !args::as_integer(*created) ||
      question == turn->end() || !question->is_string())
    return std::nullopt;
  Payload out{kind->get<std::string>(), id->get<std::string>(), question->get<std::string>(), "",
              *args::as_integer(*created)};
  if (auto as = turn->find("assistant"); as != turn->end() && as->is_object())
    if (auto md = as->find("answerMarkdown"); md != as->end() && md->is_string()) out.answer = md->get<std::string>();
  return out;
}

// Looks for module names in the lower-cased question and answer. The tests run in order and the
// first match wins: a text naming both diary_module and value_belief is reported as Diary_Module.
std::optional<std::string> module_of(const std::string& question, const std::string& answer) {
  const std::string hay = text::lower(question + "\n" + answer);
  if (hay.find("diary_module") != std::string::npos) return "Diary_Module";
  if (hay.find("active_learning_module") != std::string::npos) return "Active_Learning_Module";
  if (hay.find("value_belief") != std::string::npos) return "Value_Belief_Module";
  return std::nullopt;
}

Json opt_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// Gathers the sessions of each wanted kind, walks their turns through the window, payload and
// query filters until the turn limit is reached, then sorts what is left by time. A failed
// database read ends the call with its error; a turn with an unreadable payload is merely passed
// over.
core::Result<Json> conversation_history(core::sql::Connection& conn, const Json& a, int64_t now) {
  std::vector<std::string> kinds;
  // Any value but the two known kinds, including none, selects both.
  const std::string kinds_arg = args::text(a, "kinds").value_or("");
  if (kinds_arg == "thought" || kinds_arg == "reader") kinds = {kinds_arg};
  else kinds = {"thought", "reader"};
  const Window w = window_of(a, now);
  std::optional<std::string> query;
  // A blank query counts as no query. It is lower-cased here because the turn text is lower-cased
  // before the search.
  if (auto q = args::text(a, "query")) {
    std::string t = text::lower(core::text::trim_white_space(*q));
    if (!t.empty()) query = std::move(t);
  }
  const int64_t session_limit = args::integer_or(a, "sessionLimit", 60, 1, 120);
  const int64_t turn_limit = args::integer_or(a, "turnLimit", 80, 1, 180);
  bool with_summary = false;
  if (const Json* s = args::member(a, "includeSessionSummary"); s && s->is_boolean()) with_summary = s->get<bool>();

  std::vector<ai_chat::DbAiChatSessionRecord> sessions;
  for (const auto& k : kinds) {
    // The limit is passed for each kind separately, so two kinds at the default of 60 can yield up
    // to 120 sessions, with the thought sessions ahead of the reader ones.
    auto list = ai_chat::repo::list_sessions(conn, k, std::nullopt, session_limit);
    if (!list) return core::fail(list.error());
    for (auto& s : *list) sessions.push_back(std::move(s));
  }

  std::vector<Turn> turns;
  int64_t sessions_scanned = 0, turns_scanned = 0;
  for (const auto& s : sessions) {
    // Sessions not reached because the turn limit is already full are not counted as scanned.
    if (static_cast<int64_t>(turns.size()) >= turn_limit) break;
    auto rows = ai_chat::repo::list_turns(conn, s.id);
    if (!rows) return core::fail(rows.error());
    ++sessions_scanned;
    for (const auto& row : *rows) {
      // Counts each row looked at, including those the filters below drop.
      ++turns_scanned;
      // The window is tested against the row's own time, while sorting and output use the time
      // held in the payload.
      if (row.created_at < w.start || row.created_at > w.end) continue;
      auto p = read_payload(row.payload_json);
      if (!p || std::find(kinds.begin(), kinds.end(), p->kind) == kinds.end()) continue;
      // Clamping comes before the query test, so a match has to lie in the text that is returned.
      // The module lookup further down takes the clamped question but the full answer.
      std::string user = text::clamp_text(p->question, 380);
      std::string assistant = text::clamp_text(p->answer, 900);
      if (query && text::lower(user + "\n" + assistant).find(*query) == std::string::npos) continue;
      Turn t;
      t.kind = p->kind;
      t.session_id = s.id;
      t.session_title = s.title;
      if (with_summary && !core::text::trim_white_space(s.summary).empty()) t.session_summary = text::clamp_text(s.summary, 600);
      t.turn_id = p->turn_id;
      t.created_at = p->created_at;
      t.module = module_of(user, p->answer);
      t.user = std::move(user);
      t.assistant = std::move(assistant);
      turns.push_back(std::move(t));
      if (static_cast<int64_t>(turns.size()) >= turn_limit) break;
    }
  }
  // Turns were collected session by session, so they need sorting into one timeline, oldest first.
  // The stable sort keeps the collected order for equal times.
  std::stable_sort(turns.begin(), turns.end(), [](const Turn& x, const Turn& y) { return x.created_at < y.created_at; });

  const int64_t returned = static_cast<int64_t>(turns.size());
  // Collection stops at the limit without looking further, so exactly 80 turns under a limit of 80
  // count as truncated even if no more exist.
  const bool truncated = returned >= turn_limit;
  Json items = Json::array();
  for (auto& t : turns) {
    // The strings are moved out, so turns must not be read after this loop; that is why the count
    // was taken before it.
    items.push_back(Json{{"assistant", std::move(t.assistant)},
                         {"createdAt", t.created_at},
                         {"kind", std::move(t.kind)},
                         {"module", opt_json(t.module)},
                         {"sessionId", std::move(t.session_id)},
                         {"sessionSummary", opt_json(t.session_summary)},
                         {"sessionTitle", std::move(t.session_title)},
                         {"turnId", std::move(t.turn_id)},
                         {"user", std::move(t.user)}});
  }
  return Json{{"hint", returned == 0 ? "no_results_in_range" : truncated ? "turn_limit_reached" : "ok"},
              {"kinds", kinds},
              {"ok", true},
              {"query", opt_json(query)},
              {"range", {{"endAtMs", w.end}, {"startAtMs", w.start}}},
              {"sessionsScanned", sessions_scanned},
              {"truncated", truncated},
              {"turns", std::move(items)},
              {"turnsReturned", returned},
              {"turnsScanned", turns_scanned}};
}

}  // namespace mcp::thought
