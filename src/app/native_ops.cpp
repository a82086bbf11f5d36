// Native services the page asks for: the file-open dialog, opening a URL
// with the system, and moving the window by dragging the page.
#include <gio/gio.h>

#include <cctype>
#include <memory>
#include <string>

#include "app/app_config.hpp"
#include "app/shell.hpp"
#include "core/json_text.hpp"

namespace app {

namespace {

using Json = core::json::Json;

// "*.[eE][pP][uU][bB]": GTK's patterns are case-sensitive.
std::string case_free_pattern(const std::string& extension) {
  // Digits, '_', '-' and inner dots stay as they are, so "tar.gz" becomes
  // "*.[tT][aA][rR].[gG][zZ]"; an extension such as "ep*b" gives an empty string, which
  // open_dialog skips.
  std::string out = "*.";
  for (char c : extension) {
    // The character tests are undefined for a negative char, so bytes above 127 have to pass
    // through unsigned char first.
    auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (std::isalnum(u) || c == '_' || c == '-' || c == '.') {
      out += c;
    } else {
      return {};  // nothing that could widen the pattern
    }
  }
  return out;
}

// Keeps the dialog and the reply callback alive between open_dialog, which returns at once, and
// the user's answer.
struct DialogRun {
  GObjectPtr<GtkFileChooserNative> dialog;
  NativeDone finish;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the ownership that open_dialog released, so both ways out free the dialog reference
  // and the callback. The handler may therefore run only once per dialog.
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  // Cancelling or closing answers JSON null, while an accepted dialog answers an array even for a
  // single file.
  if (response != GTK_RESPONSE_ACCEPT) {
    run->finish(std::string("null"));
    return;
  }
  Json paths = Json::array();
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  for (GSList* it = names; it != nullptr; it = it->next) {
    // Each name is its own allocation and is freed here, which leaves only the list nodes for
    // g_slist_free.
    GCharPtr name(static_cast<gchar*>(it->data));
    // JSON text has to be UTF-8, so other names are left out and the array can be shorter than the
    // selection.
    if (g_utf8_validate(name.get(), -1, nullptr)) paths.push_back(name.get());
  }
  g_slist_free(names);
  run->finish(core::json::compact(paths));
}

}  // namespace

void open_dialog(Shell& shell, const Json& opts, NativeDone finish) {
  bool directory = opts.value("directory", false);
  bool multiple = opts.value("multiple", false);
  GtkFileChooserAction action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  auto run = std::make_unique<DialogRun>();
  run->dialog = adopt(gtk_file_chooser_native_new(directory ? "Open Folder" : "Open File", GTK_WINDOW(shell.window),
                                                  action, "_Open", "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(run->dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (auto filters = opts.find("filters"); !directory && filters != opts.end() && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", "").c_str());
      if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
        for (const auto& e : *exts) {
          if (!e.is_string()) continue;
          // "*" is let through directly, because case_free_pattern would turn it into an empty
          // string and the filter would lose it.
          std::string pattern = e.get<std::string>() == "*" ? "*" : case_free_pattern(e.get<std::string>());
          if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
      }
      gtk_file_chooser_add_filter(chooser, filter);  // the chooser owns it
    }
  }
  run->finish = std::move(finish);
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(run->dialog.get());
  // From here the response handler owns the run. Connecting before the dialog is shown means no
  // answer can be missed.
  g_signal_connect(native, "response", G_CALLBACK(on_dialog_response), run.release());
  gtk_native_dialog_show(native);
}

core::Result<std::string> open_url(std::string_view url) {
  if (!is_external_url(url)) return core::fail("url_not_allowed");
  std::string u(url);
  ErrorSlot err;
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, err.out())) {
    return core::fail(std::string("open_url_failed: ") + err.message());
  }
  return std::string("null");
}

void start_dragging(Shell& shell) {
  const auto& p = shell.last_press;
  // The page's request comes after the press itself, so the move relies on the recorded button,
  // root position and time. Once a button has been released the request is dropped.
  if (!p.valid) return;
  gtk_window_begin_move_drag(GTK_WINDOW(shell.window), static_cast<gint>(p.button), static_cast<gint>(p.x_root),
                             static_cast<gint>(p.y_root), p.time);
}

void track_button_presses(Shell& shell) {
  auto on_press = +[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
    auto* s = static_cast<Shell*>(data);
    s->last_press = {true, event->button, event->x_root, event->y_root, event->time};
    // FALSE lets the event go on to the web view, which would otherwise not see the click.
    return FALSE;
  };
  auto on_release = +[](GtkWidget*, GdkEventButton*, gpointer data) -> gboolean {
    static_cast<Shell*>(data)->last_press.valid = false;
    return FALSE;
  };
  g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_press), &shell);
  g_signal_connect(shell.view, "button-release-event", G_CALLBACK(on_release), &shell);
}

}  // namespace app
