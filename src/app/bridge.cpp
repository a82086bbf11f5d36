// The bridge between the page and the command layer: requests arrive
// through the script message handler of the shell's private script world
// (see bridge_scripts.hpp) and are answered through the message's reply;
// events go to the page on the GTK main thread.
#include <jsc/jsc.h>

#include <string>

#include "app/app_config.hpp"
#include "app/bridge_scripts.hpp"
#include "app/shell.hpp"
#include "core/json_text.hpp"

namespace app {

namespace {

using Json = core::json::Json;

// One pending answer to the page; lives and dies on the main thread. Its
// value is made in the bridge's own script context: the context a message
// arrives in belongs to the web engine, which releases it (and its virtual
// machine) from the main loop once it has been idle a few seconds, while an
// answer may come much later.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Resolves the page's promise with the JSON text, or rejects it with the text.
  void finish(const core::Result<std::string>& result) {
    std::string envelope;
    if (result) {
      envelope = "{\"ok\":true,\"value\":" + *result + "}";
    } else {
      envelope = "{\"ok\":false,\"error\":";
      core::json::append_string(envelope, result.error());
      envelope += "}";
    }
    auto value = adopt(jsc_value_new_string(ctx_.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> ctx_;
};

std::string json_string(std::string_view s) {
  std::string out;
  core::json::append_string(out, s);
  return out;
}

void handle_invoke(Shell& shell, const Json& message, std::unique_ptr<PendingReply> pending) {
  auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) {
    pending->finish(core::fail("invalid bridge message"));
    return;
  }
  std::string cmd = cmd_it->get<std::string>();
  if (shell.dispatcher->table().find(cmd) == nullptr) {
    pending->finish(core::fail("Command " + cmd + " not found"));
    return;
  }
  commands::Payload payload;
  if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_boolean() && bytes->get<bool>()) {
    payload.bytes = true;
  } else {
    auto args = message.find("args");
    std::string text = (args != message.end() && args->is_string()) ? args->get<std::string>() : "{}";
    auto parsed = commands::payload_from_text(cmd, text);
    if (!parsed) {
      pending->finish(core::fail(std::move(parsed).error()));
      return;
    }
    payload = std::move(*parsed);
  }
  PendingReply* raw = pending.release();
  bool handled = shell.dispatcher->dispatch(cmd, std::move(payload), [raw](commands::Reply reply) {
    run_on_main([raw, reply = std::move(reply)] {
      std::unique_ptr<PendingReply> owned(raw);
      owned->finish(reply);
    });
  });
  if (!handled) {
    std::unique_ptr<PendingReply> owned(raw);
    owned->finish(core::fail("Command " + cmd + " not found"));
  }
}

void handle_message(Shell& shell, const std::string& text, std::unique_ptr<PendingReply> pending) {
  // The envelope is shallow; arguments travel as their own JSON text.
  auto parsed = core::json::parse(text, 8);
  if (!parsed || !parsed->is_object()) {
    pending->finish(core::fail("invalid bridge message"));
    return;
  }
  const Json& message = *parsed;
  std::string kind = message.value("kind", "");
  if (kind == "invoke") {
    handle_invoke(shell, message, std::move(pending));
  } else if (kind == "version") {
    pending->finish(json_string(kVersion));
  } else if (kind == "openUrl") {
    pending->finish(open_url(message.value("url", "")));
  } else if (kind == "drag") {
    start_dragging(shell);
    pending->finish(std::string("null"));
  } else if (kind == "dialog") {
    auto opts = message.find("opts");
    Json o = (opts != message.end() && opts->is_object()) ? *opts : Json::object();
    std::shared_ptr<PendingReply> shared(std::move(pending));
    open_dialog(shell, o, [shared](core::Result<std::string> r) { shared->finish(r); });
  } else {
    pending->finish(core::fail("invalid bridge message"));
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  auto pending = std::make_unique<PendingReply>(reply, shell->reply_context.get());
  // Only the app's own page may call: the handler lives in a world that only
  // the top frame of zinth://app gets, and the view must still show that page.
  const char* uri = webkit_web_view_get_uri(shell->view);
  if (uri == nullptr || !is_app_url(uri)) {
    pending->finish(core::fail("ipc_origin_refused"));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    pending->finish(core::fail("invalid bridge message"));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  handle_message(*shell, text.get(), std::move(pending));
  return TRUE;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void call_page(Shell& shell, const char* function, const std::string& first, const std::string& json_text) {
  const char* uri = webkit_web_view_get_uri(shell.view);
  if (uri == nullptr || !is_app_url(uri)) return;  // events are for the app's own page only
  if (!g_utf8_validate(first.c_str(), static_cast<gssize>(first.size()), nullptr) ||
      !g_utf8_validate(json_text.c_str(), static_cast<gssize>(json_text.size()), nullptr)) {
    g_printerr("[zinth] dropped an event that is not valid UTF-8\n");
    return;
  }
  std::string body = std::string("const z = window.__ZINTH__; if (z) z.") + function +
                     "(first, JSON.parse(payload));";
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "first", g_variant_new_string(first.c_str()));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(json_text.c_str()));
  webkit_web_view_call_async_javascript_function(shell.view, body.c_str(), -1, g_variant_builder_end(&b), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

void emit_event(Shell& shell, const std::string& name, const std::string& json_text) {
  if (!is_valid_event_name(name)) {
    g_printerr("[zinth] refused to emit an event with an invalid name\n");
    return;
  }
  Shell* s = &shell;
  run_on_main([s, name, json_text] { call_page(*s, "__emit", name, json_text); });
}

void install_bridge(Shell& shell) {
  shell.reply_context = adopt(jsc_context_new());
  WebKitUserContentManager* content = shell.content.get();
  struct ScriptUnref {
    void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
  };
  using ScriptPtr = std::unique_ptr<WebKitUserScript, ScriptUnref>;
  ScriptPtr page(webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  ScriptPtr world(webkit_user_script_new_for_world(kBridgeWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                      nullptr, nullptr));
  webkit_user_content_manager_add_script(content, page.get());
  webkit_user_content_manager_add_script(content, world.get());
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, kBridgeWorld);
}

}  // namespace app
