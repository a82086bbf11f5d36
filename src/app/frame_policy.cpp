// Book pages are shown in sub-frames that keep scripts allowed in this
// engine (it delivers the page's listeners into a frame only then). Besides
// the policy each book page carries, the shell refuses the app's own scripts
// and pages in every sub-frame, so nothing of the app can be made to run next
// to a book, whatever a book page asks for. The app frames none of its own
// pages or scripts.
#include <memory>
#include <string>

#include "app/app_config.hpp"
#include "app/shell.hpp"
#include "program/startup.hpp"

namespace app {

namespace {

constexpr const char* kFilterId = "sub-frames";

// Content rules: block scripts and documents of the app's origin when a
// sub-frame loads them.
std::string sub_frame_rules() {
  return R"([{"trigger":{"url-filter":"^)" + std::string(kAppOrigin) +
         R"(/","load-context":["child-frame"],"resource-type":["document","script"]},"action":{"type":"block"}}])";
}

struct PendingFilter {
  Shell* shell;
  std::function<void()> then;
  GObjectPtr<WebKitUserContentFilterStore> store;
};

void on_filter_saved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingFilter> pending(static_cast<PendingFilter*>(data));
  ErrorSlot err;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, err.out());
  if (filter != nullptr) {
    webkit_user_content_manager_add_filter(pending->shell->content.get(), filter);
    webkit_user_content_filter_unref(filter);
  } else {
    g_printerr("[zinth] sub-frame rules not installed: %s\n", err.message());
  }
  pending->then();
}

}  // namespace

void install_sub_frame_policy(Shell& shell, std::function<void()> then) {
  GCharPtr dir(g_build_filename(g_get_user_cache_dir(), program::kAppIdentifier, "content-rules", nullptr));
  auto* pending = new PendingFilter{&shell, std::move(then),
                                    adopt(webkit_user_content_filter_store_new(dir.get()))};
  std::string rules = sub_frame_rules();
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(pending->store.get(), kFilterId, source, nullptr, on_filter_saved, pending);
  g_bytes_unref(source);
}

}  // namespace app
