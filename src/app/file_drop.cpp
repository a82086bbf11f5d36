// Files dragged over the window: the page hears "enter", "over", "drop" and
// "leave" with the files' native paths through window.__ZINTH__.onDragDrop.
#include <string>

#include "app/shell.hpp"
#include "core/json_text.hpp"

namespace app {

namespace {

void send_drop(Shell& shell, const char* type) {
  core::json::Json paths = core::json::Json::array();
  for (const auto& p : shell.drop.paths) paths.push_back(p);
  core::json::Json event = {{"type", type}, {"paths", paths}};
  call_page(shell, "__drop", "", core::json::compact(event));
}

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user) {
  auto* shell = static_cast<Shell*>(user);
  if (context == shell->drop.dropped_context) return;  // the view reading the data of a finished drop
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u != nullptr; ++u) {
    GCharPtr path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path && g_utf8_validate(path.get(), -1, nullptr)) paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  shell->drop.paths = std::move(paths);
  if (shell->drop.leave_source != 0) {  // still inside: the leave was only a drop's prelude or a re-entry
    g_source_remove(shell->drop.leave_source);
    shell->drop.leave_source = 0;
  }
  if (!shell->drop.inside) {
    shell->drop.inside = true;
    send_drop(*shell, "enter");
  } else {
    send_drop(*shell, "over");
  }
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
  auto* shell = static_cast<Shell*>(user);
  if (!shell->drop.inside || shell->drop.leave_source != 0) return;
  // GTK reports a leave just before a drop; wait to see which it was.
  shell->drop.leave_source = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<Shell*>(data);
        s->drop.leave_source = 0;
        if (s->drop.inside) send_drop(*s, "leave");
        s->drop.inside = false;
        s->drop.paths.clear();
        return G_SOURCE_REMOVE;
      },
      shell);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user) {
  auto* shell = static_cast<Shell*>(user);
  if (shell->drop.inside) send_drop(*shell, "drop");
  shell->drop.inside = false;
  shell->drop.paths.clear();
  shell->drop.dropped_context = context;
  return FALSE;  // the view finishes the drop itself
}

}  // namespace

void install_file_drop(Shell& shell) {
  g_signal_connect(shell.view, "drag-data-received", G_CALLBACK(on_data_received), &shell);
  g_signal_connect(shell.view, "drag-leave", G_CALLBACK(on_leave), &shell);
  g_signal_connect(shell.view, "drag-drop", G_CALLBACK(on_drop), &shell);
}

}  // namespace app
