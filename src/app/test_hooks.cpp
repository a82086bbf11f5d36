// Test hooks, off unless ZINTH_TEST_SCREENSHOT is set: once the page is
// shown (loaded, its body showing text, or an element matching
// ZINTH_TEST_READY_SELECTOR when that is set, and its title holding
// ZINTH_TEST_READY_TITLE when that is set), the view is written to a PNG file, a short report goes to standard
// output and the program quits. ZINTH_TEST_START_ROUTE starts the page on
// one of its routes. ZINTH_TEST_ACTIONS plays a user's clicks, typing and
// drags first (a JSON list of {"click": selector}, {"fill": selector, "text":
// text} and {"drag": selector, "from": [x, y], "to": [x, y]}, the points in
// pixels from the element's top-left corner), through the DOM as a user's
// input would arrive; {"wait": selector} holds the next action until such an
// element exists; {"call": body} runs `body` as an async function in the
// page's own world (where its state and the bridge live) and is done once it
// answers true, being run again at each check until then; {"pause": seconds}
// holds the next action that long (a window that must stay up a while).
// ZINTH_TEST_REPORT is an
// expression the test reads the page's state with once it is shown (in the
// page's own script world, where the state lives); its text is printed.
// A run that is not shown within ZINTH_TEST_TIMEOUT_SECONDS (300 unless
// set) is taken as hung: the title is printed and the program exits with 4.
// Otherwise the hooks only watch the page.
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app_config.hpp"
#include "app/shell.hpp"

namespace app {

namespace {

// Long enough for any run on a slow, loaded machine: only a hung page hits it.
constexpr guint kDefaultTimeoutSeconds = 300;
constexpr guint kMaxTimeoutSeconds = 24 * 3600;

// ZINTH_TEST_TIMEOUT_SECONDS when it is a whole number from 1 to a day, else the default.
guint timeout_seconds() {
  const char* text = std::getenv("ZINTH_TEST_TIMEOUT_SECONDS");
  if (text == nullptr || *text < '0' || *text > '9') return kDefaultTimeoutSeconds;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*end != '\0' || v == 0 || v > kMaxTimeoutSeconds) return kDefaultTimeoutSeconds;
  return static_cast<guint>(v);
}

long long elapsed_ms(const Shell& shell) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shell.started)
      .count();
}

std::string page_title(const Shell& shell) {
  const char* t = webkit_web_view_get_title(shell.view);
  return t != nullptr ? t : "";
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  ErrorSlot err;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, err.out());
  int code = 0;
  if (surface == nullptr) {
    std::printf("zinth-test: snapshot failed: %s\n", err.message());
    code = 3;
  } else {
    if (cairo_surface_write_to_png(surface, shell->test.screenshot_path.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::printf("zinth-test: could not write %s\n", shell->test.screenshot_path.c_str());
      code = 3;
    }
    cairo_surface_destroy(surface);
  }
  int w = 0;
  int h = 0;
  gtk_window_get_size(GTK_WINDOW(shell->window), &w, &h);
  std::printf("zinth-test: window %dx%d\n", w, h);
  std::printf("zinth-test: finished-ms %lld\n", elapsed_ms(*shell));
  std::fflush(stdout);
  std::_Exit(code);
}

void snapshot_now(Shell& shell);

void take_snapshot(Shell& shell) {
  shell.test.done = true;
  if (shell.test.report.empty()) {
    snapshot_now(shell);
    return;
  }
  webkit_web_view_evaluate_javascript(
      shell.view, shell.test.report.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Shell*>(data);
        ErrorSlot err;
        auto value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, err.out()));
        GCharPtr text(value && jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr);
        std::string lines = text ? text.get() : std::string("failed: ") + err.message();
        for (size_t at = 0; at <= lines.size();) {
          size_t end = lines.find('\n', at);
          if (end == std::string::npos) end = lines.size();
          std::printf("zinth-test: report %s\n", lines.substr(at, end - at).c_str());
          at = end + 1;
        }
        snapshot_now(*s);
      },
      &shell);
}

void snapshot_now(Shell& shell) {
  std::string title = page_title(shell);
  std::printf("zinth-test: shown-ms %lld\n", elapsed_ms(shell));
  std::printf("zinth-test: uri %s\n", webkit_web_view_get_uri(shell.view));
  std::printf("zinth-test: title %s\n", title.c_str());
  GdkRGBA bg{};
  webkit_web_view_get_background_color(shell.view, &bg);
  std::printf("zinth-test: background %02x%02x%02x%02x\n", static_cast<int>(bg.red * 255 + 0.5),
              static_cast<int>(bg.green * 255 + 0.5), static_cast<int>(bg.blue * 255 + 0.5),
              static_cast<int>(bg.alpha * 255 + 0.5));
  std::fflush(stdout);
  webkit_web_view_get_snapshot(shell.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot, &shell);
}

void maybe_snapshot(Shell& shell);

// A route is a path of plain characters: letters, digits and "/_.-".
bool is_plain_route(const std::string& route) {
  if (route.empty() || route.front() != '/' || route.size() > 200) return false;
  for (char c : route) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '_' || c == '.' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// Text when shown, else "": the body's text, or that of the element matching the ready selector
// (a matching element without text gives a space).
std::string shown_expression(const Shell& shell) {
  if (shell.test.ready_selector.empty()) return "document.body ? document.body.innerText.trim() : ''";
  return "(() => { const e = document.querySelector(" + nlohmann::json(shell.test.ready_selector).dump() +
         "); return e ? e.textContent.trim() || ' ' : '' })()";
}

// A point of a drag action: two finite numbers, else (0, 0).
std::string point_of(const nlohmann::json& action, const char* key) {
  double x = 0, y = 0;
  if (action.contains(key) && action[key].is_array() && action[key].size() == 2 && action[key][0].is_number() &&
      action[key][1].is_number()) {
    x = action[key][0].get<double>();
    y = action[key][1].get<double>();
  }
  return "[" + nlohmann::json(x).dump() + ", " + nlohmann::json(y).dump() + "]";
}

// One action as a script: "ok" once its element exists, is enabled and got the input.
std::string action_expression(const nlohmann::json& action) {
  const auto text_of = [&](const char* key) { return action.contains(key) && action[key].is_string() ? action[key].get<std::string>() : std::string(); };
  const char* target = action.contains("click") ? "click"
                       : action.contains("drag")  ? "drag"
                       : action.contains("wait")  ? "wait"
                                                  : "fill";
  std::string find = "const e = document.querySelector(" + nlohmann::json(text_of(target)).dump() +
                     "); if (!e || e.disabled) return '';";
  if (action.contains("click")) return "(() => { " + find + " e.click(); return 'ok' })()";
  if (action.contains("wait")) return "(() => { " + find + " return 'ok' })()";
  if (action.contains("drag")) {
    // The primary button pressed at `from`, moved in four steps and released at `to`.
    return "(() => { " + find + " const r = e.getBoundingClientRect(); const from = " + point_of(action, "from") +
           ", to = " + point_of(action, "to") +
           "; const at = (k) => ({ clientX: r.left + from[0] + (to[0] - from[0]) * k, clientY: r.top + from[1] + (to[1] - from[1]) * k,"
           " pointerId: 1, isPrimary: true, pointerType: 'mouse', button: 0, bubbles: true, cancelable: true, composed: true });"
           " e.dispatchEvent(new PointerEvent('pointerdown', { ...at(0), buttons: 1 }));"
           " for (const k of [0.25, 0.5, 0.75, 1]) e.dispatchEvent(new PointerEvent('pointermove', { ...at(k), buttons: 1 }));"
           " e.dispatchEvent(new PointerEvent('pointerup', { ...at(1), buttons: 0 })); return 'ok' })()";
  }
  return "(() => { " + find + " e.value = " + nlohmann::json(text_of("text")).dump() +
         "; e.dispatchEvent(new Event('input', { bubbles: true })); return 'ok' })()";
}

// One entry of ZINTH_TEST_ACTIONS, or nothing when it is none of the kinds.
std::optional<TestHooks::Action> action_of(const nlohmann::json& a) {
  using Kind = TestHooks::Action::Kind;
  if (!a.is_object()) return std::nullopt;
  if (a.contains("call") && a["call"].is_string()) return TestHooks::Action{Kind::kCall, a["call"].get<std::string>(), 0};
  if (a.contains("pause") && a["pause"].is_number_unsigned() && a["pause"].get<unsigned>() <= kMaxTimeoutSeconds) {
    return TestHooks::Action{Kind::kPause, {}, a["pause"].get<guint>()};
  }
  if (a.contains("click") || a.contains("fill") || a.contains("drag") || a.contains("wait")) {
    return TestHooks::Action{Kind::kInput, action_expression(a), 0};
  }
  return std::nullopt;
}

void schedule_check(Shell& shell, guint delay_ms = 50) {
  g_timeout_add(delay_ms, +[](gpointer d) -> gboolean {
    maybe_snapshot(*static_cast<Shell*>(d));
    return G_SOURCE_REMOVE;
  }, &shell);
}

// The current action is done: the next one is played at the next check.
void action_done(Shell& shell) {
  std::printf("zinth-test: action %zu done\n", shell.test.next_action + 1);
  std::fflush(stdout);
  shell.test.next_action += 1;
}

// Plays the current action; the next check follows once it has answered.
void play_action(Shell& shell) {
  const TestHooks::Action& action = shell.test.actions[shell.test.next_action];
  switch (action.kind) {
    case TestHooks::Action::Kind::kPause:
      shell.test.paused_until = std::chrono::steady_clock::now() + std::chrono::seconds(action.seconds);
      action_done(shell);
      shell.test.checking = false;
      schedule_check(shell, action.seconds * 1000 + 50);
      return;
    case TestHooks::Action::Kind::kCall:
      webkit_web_view_call_async_javascript_function(
          shell.view, action.script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Shell*>(data);
            s->test.checking = false;
            ErrorSlot err;
            auto value = adopt(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, err.out()));
            if (value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get())) {
              action_done(*s);
            } else if (!value) {
              std::printf("zinth-test: action %zu failed: %s\n", s->test.next_action + 1, err.message());
              std::fflush(stdout);
            }
            schedule_check(*s, 200);
          },
          &shell);
      return;
    case TestHooks::Action::Kind::kInput:
      webkit_web_view_evaluate_javascript(
          shell.view, action.script.c_str(), -1, "zinth-test-hooks", nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Shell*>(data);
            s->test.checking = false;
            auto value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
            GCharPtr text(value && jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr);
            if (text && std::string(text.get()) == "ok") action_done(*s);
            schedule_check(*s);
          },
          &shell);
      return;
  }
}

// Shown: the page's body holds visible text (or the ready selector matches).
// Read from a script world of the hooks' own, so the page's scripts see
// nothing of it. Pending actions are played first, one per check.
void check_shown(Shell& shell) {
  if (shell.test.done || shell.test.checking || std::chrono::steady_clock::now() < shell.test.paused_until) return;
  shell.test.checking = true;
  if (shell.test.next_action < shell.test.actions.size()) {
    play_action(shell);
    return;
  }
  webkit_web_view_evaluate_javascript(
      shell.view, shown_expression(shell).c_str(), -1, "zinth-test-hooks", nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Shell*>(data);
        s->test.checking = false;
        auto value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        if (s->test.done) return;
        GCharPtr text(value && jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr);
        if (text && *text.get() != '\0') {
          if (!s->test.ready_selector.empty()) std::printf("zinth-test: ready-text %s\n", text.get());
          take_snapshot(*s);
          return;
        }
        g_timeout_add(50, +[](gpointer d) -> gboolean {
          maybe_snapshot(*static_cast<Shell*>(d));
          return G_SOURCE_REMOVE;
        }, s);
      },
      &shell);
}

void maybe_snapshot(Shell& shell) {
  if (shell.test.done || !shell.test.loaded) return;
  std::string title = page_title(shell);
  if (!shell.test.ready_title.empty() && title.find(shell.test.ready_title) == std::string::npos) return;
  check_shown(shell);
}

}  // namespace

void install_test_hooks(Shell& shell) {
  const char* shot = std::getenv("ZINTH_TEST_SCREENSHOT");
  if (shot == nullptr || *shot == '\0') return;
  shell.test.screenshot_path = shot;
  if (const char* ready = std::getenv("ZINTH_TEST_READY_TITLE")) shell.test.ready_title = ready;
  if (const char* sel = std::getenv("ZINTH_TEST_READY_SELECTOR")) shell.test.ready_selector = sel;
  if (const char* actions = std::getenv("ZINTH_TEST_ACTIONS")) {
    auto list = nlohmann::json::parse(actions, nullptr, false);
    if (list.is_array()) {
      for (const auto& a : list) {
        if (auto action = action_of(a)) shell.test.actions.push_back(std::move(*action));
      }
    } else {
      std::printf("zinth-test: actions ignored (a JSON list of objects)\n");
    }
  }
  if (const char* report = std::getenv("ZINTH_TEST_REPORT")) shell.test.report = report;
  if (const char* route = std::getenv("ZINTH_TEST_START_ROUTE")) {
    if (is_plain_route(route)) {
      shell.test.start_route = route;
    } else {
      std::printf("zinth-test: start route ignored (a path of letters, digits and /_.- only)\n");
    }
  }

  g_signal_connect(shell.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* s = static_cast<Shell*>(data);
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     s->test.loaded = true;
                     maybe_snapshot(*s);
                   }),
                   &shell);
  g_signal_connect(shell.view, "notify::title", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     maybe_snapshot(*static_cast<Shell*>(data));
                   }),
                   &shell);
  g_timeout_add_seconds(timeout_seconds(), +[](gpointer data) -> gboolean {
    auto* s = static_cast<Shell*>(data);
    std::printf("zinth-test: timed out; title %s\n", page_title(*s).c_str());
    std::fflush(stdout);
    std::_Exit(4);
  }, &shell);
}

std::string start_url(const Shell& shell) {
  std::string url(kStartUrl);
  if (shell.test.active() && !shell.test.start_route.empty()) url += "#" + shell.test.start_route;
  return url;
}

}  // namespace app
