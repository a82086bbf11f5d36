/*
 * Builds the window and its web view around one Shell, and lets other code run work on the main
 * loop. The order follows what each piece needs: the web context with its schemes and the content
 * manager with the bridge come first, because the view is constructed from both. Signal handlers
 * are then attached to the view, and the window takes it in. The start page is loaded last, from
 * the callback of the sub-frame policy. Handlers and callbacks keep the Shell's address, so it
 * must neither move nor be freed while they can run.
 */
#include "app/shell.hpp"

#include <string>

#include "app/app_config.hpp"
#include "program/startup.hpp"

namespace app {

void run_on_main(std::function<void()> fn) {
  // The function is boxed on the heap because it may run after this call returns; the destroy
  // callback frees it afterwards. A caller that already owns the main context has it run at once,
  // before run_on_main returns.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Keeping the source instead would call the function again and again.
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

namespace {

// The front end's background (#faf9f7).
constexpr GdkRGBA kShellBackground{250.0 / 255, 249.0 / 255, 247.0 / 255, 1.0};

GObjectPtr<WebKitWebContext> make_web_context(const Shell& shell) {
  // The webview's own storage lives beside the library, its cache in the
  // user's cache folder, both under the application identifier.
  std::string data_dir = shell.state.app_data_dir.string();
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), program::kAppIdentifier, nullptr));
  auto data_manager = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                            "base-cache-directory", cache_dir.get(), nullptr));
  // The data manager can only be set while the context is being constructed, so it is passed as a
  // property here.
  auto ctx = adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(), nullptr)));
  webkit_web_context_set_cache_model(ctx.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return ctx;
}

void configure_settings(WebKitWebView* view, bool testing) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);  // developer tools stay off
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (testing) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

}  // namespace

void build_shell(Shell& shell) {
  // Reads the data folder from shell.state, which must be filled in before build_shell is called.
  shell.web_context = make_web_context(shell);
  register_schemes(shell);

  shell.content = adopt(webkit_user_content_manager_new());
  install_bridge(shell);

  // Both properties are fixed at construction, so scripts and schemes reach the view only through
  // these two objects.
  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context.get(),
                                            "user-content-manager", shell.content.get(), nullptr));
  install_test_hooks(shell);
  configure_settings(shell.view, shell.test.active());
  // The page's own background from the first frame, before anything loads:
  // the window never shows an empty or black area while the front end starts.
  const GdkRGBA background = kShellBackground;
  webkit_web_view_set_background_color(shell.view, &background);
  install_navigation_policy(shell);
  install_file_drop(shell);
  track_button_presses(shell);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_widget_set_name(shell.window, std::string(kWindowLabel).c_str());
  gtk_window_set_role(window, std::string(kWindowLabel).c_str());
  gtk_window_set_title(window, std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  // The minimum equals the default size, so the window can grow but not shrink below the size it
  // opens with.
  hints.min_width = kWindowWidth;
  hints.min_height = kWindowHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  // Closing the window ends gtk_main, and main then goes on to its exit steps.
  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  // The page loads once sub-frames are under their rules.
  install_sub_frame_policy(shell, [&shell] { webkit_web_view_load_uri(shell.view, start_url(shell).c_str()); });
  // The policy's callback comes later from the main loop, so the window is first shown with only
  // its background colour.
  gtk_widget_show_all(shell.window);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
}

}  // namespace app
