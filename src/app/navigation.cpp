// Keeps the window on the app's own origin: navigations elsewhere are
// refused, and web, mail and telephone links that ask for a new window (or
// are clicked with Ctrl or Shift held) go to the system's handler.
#include <string>

#include "app/app_config.hpp"
#include "app/shell.hpp"

namespace app {

namespace {

// Documents a frame may hold besides the app's own pages; the main frame
// is checked again when its response arrives.
bool is_local_document(std::string_view uri) {
  return uri == "about:blank" || uri == "about:srcdoc" || uri.starts_with("blob:") || uri.starts_with("data:");
}

bool main_frame_may_show(std::string_view uri) {
  return is_app_url(uri) || uri == "about:blank" || uri.starts_with("blob:zinth://app/");
}

void hand_to_system(std::string_view uri) {
  if (auto r = open_url(uri); !r) g_printerr("[zinth] %s\n", r.error().c_str());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_app_url(uri) || is_local_document(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      guint modifiers = webkit_navigation_action_get_modifiers(action);
      bool new_window_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                              ((modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 ||
                               webkit_navigation_action_get_mouse_button(action) == 2);
      if (new_window_click && is_external_url(uri)) hand_to_system(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (webkit_navigation_action_is_user_gesture(action) && is_external_url(uri)) hand_to_system(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      std::string_view uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
      if (webkit_response_policy_decision_is_main_frame_main_resource(resp)) {
        if (!main_frame_may_show(uri)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      } else if (is_app_url(uri)) {
        webkit_policy_decision_ignore(decision);  // the app's pages are never framed
        return TRUE;
      }
      if (!webkit_response_policy_decision_is_mime_type_supported(resp)) {
        webkit_policy_decision_ignore(decision);  // no downloads
        return TRUE;
      }
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

void install_navigation_policy(Shell& shell) {
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
}

}  // namespace app
