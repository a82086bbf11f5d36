#pragma once
// The desktop shell: one GTK window `main` holding one WebKit view that
// shows the embedded front end, the bridge between the page and the
// command layer, and the native services the page asks for.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gobject_ptr.hpp"
#include "commands/dispatcher.hpp"
#include "core/app_state.hpp"

namespace app {

// Test hooks, all off unless their environment variables are set.
struct TestHooks {
  std::string screenshot_path;  // ZINTH_TEST_SCREENSHOT: write a PNG of the page once shown, then quit
  std::string ready_title;      // ZINTH_TEST_READY_TITLE: "shown" also needs this text in the page title
  std::string ready_selector;   // ZINTH_TEST_READY_SELECTOR: "shown" is when an element matches it instead
  std::string start_route;      // ZINTH_TEST_START_ROUTE: the page's route at start ("/reader/<id>")
  // ZINTH_TEST_ACTIONS: user input played before "shown" is checked.
  struct Action {
    enum class Kind {
      kInput,  // a script of the hooks' own world that answers "ok" once its element is there and enabled
      kCall,   // the body of an async function run in the page's world: done once it answers true
      kPause,  // the next action waits `seconds`
    } kind = Kind::kInput;
    std::string script;
    guint seconds = 0;
  };
  std::vector<Action> actions;
  std::size_t next_action = 0;
  std::chrono::steady_clock::time_point paused_until;  // no action is played before
  std::string report;           // ZINTH_TEST_REPORT: once shown, an expression whose text is printed (a line each)
  bool loaded = false;
  bool checking = false;
  bool done = false;
  bool active() const { return !screenshot_path.empty(); }
};

struct Shell {
  std::chrono::steady_clock::time_point started;
  core::AppState state;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  GtkWidget* window = nullptr;     // owned by GTK as a toplevel
  WebKitWebView* view = nullptr;   // owned by `window`
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<WebKitUserContentManager> content;
  // The script context the bridge makes its answers in, for the shell's whole life.
  GObjectPtr<JSCContext> reply_context;

  // The last mouse button pressed on the page: a window drag starts from it.
  struct Press {
    bool valid = false;
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
  } last_press;

  // A file drag over the window.
  struct Drop {
    bool inside = false;
    guint leave_source = 0;
    const GdkDragContext* dropped_context = nullptr;  // compared only, never used
    std::vector<std::string> paths;
  } drop;

  TestHooks test;
};

// Creates the window and view, wires every part and loads the front end.
void build_shell(Shell& shell);

// Runs `fn` on the GTK main thread (at once when called there).
void run_on_main(std::function<void()> fn);

// Schemes (schemes.cpp).
void register_schemes(Shell& shell);

// Bridge (bridge.cpp): the message handler and the page's scripts.
void install_bridge(Shell& shell);
// Sends an event to the page, from any thread.
void emit_event(Shell& shell, const std::string& name, const std::string& json_text);
// True when `name` may name an event: letters, digits, '-', '/', ':', '_'.
bool is_valid_event_name(std::string_view name);
// Calls window.__ZINTH__.<function>(name, JSON.parse(json_text)) in the page (main thread).
void call_page(Shell& shell, const char* function, const std::string& first, const std::string& json_text);

// Native services (native_ops.cpp). Each answers through `finish` with a
// reply (JSON text) or an error text, on the main thread.
using NativeDone = std::function<void(core::Result<std::string>)>;
void open_dialog(Shell& shell, const nlohmann::json& opts, NativeDone finish);
core::Result<std::string> open_url(std::string_view url);
void start_dragging(Shell& shell);
void track_button_presses(Shell& shell);

// Navigation (navigation.cpp): keeps the main frame on the app's origin.
void install_navigation_policy(Shell& shell);

// Sub-frames (frame_policy.cpp): refuses the app's own scripts and pages in
// every sub-frame, then calls `then` on the main thread (also when the rules
// could not be installed; that is written to standard error).
void install_sub_frame_policy(Shell& shell, std::function<void()> then);

// File drag-and-drop (file_drop.cpp).
void install_file_drop(Shell& shell);

// Test hooks (test_hooks.cpp).
void install_test_hooks(Shell& shell);
// The address the window starts on: the app's start page, at the test hooks' start route if any.
std::string start_url(const Shell& shell);

}  // namespace app
