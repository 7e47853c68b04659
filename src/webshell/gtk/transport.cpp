#include "webshell/gtk/transport.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/secret.hpp"
#include "webshell/gtk/shell.hpp"
#include "webshell/ipc_frame.hpp"
#include "webshell/ipc_script.inc"
#include "webshell/navigation.hpp"

namespace webshell {
namespace {

// The one name of the page channel: the handler is registered under it, its signal is
// connected by it, and the transport script posts to it.
constexpr std::string_view kChannelName = "tolvasse";

constexpr bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// Whether `script` posts to `window.webkit.messageHandlers.<name>`.
constexpr bool posts_to_channel(std::string_view script, std::string_view name) {
  constexpr std::string_view prefix = "messageHandlers.";
  for (auto at = script.find(prefix); at != std::string_view::npos;
       at = script.find(prefix, at + 1)) {
    const std::string_view rest = script.substr(at + prefix.size());
    if (rest.starts_with(name) && (rest.size() == name.size() || !is_name_char(rest[name.size()])))
      return true;
  }
  return false;
}

// A renamed channel that the script does not follow would cut every page call without a
// word; the build stops instead.
static_assert(posts_to_channel(kIpcScriptSource, kChannelName),
              "the transport script must post to the channel the shell opens");

// Cuts UTF-8 text into pieces of about kPieceBytes, never inside a character: (offset, size).
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
std::vector<std::pair<std::size_t, std::size_t>> utf8_pieces(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(at + kPieceBytes, text.size());
    while (end < text.size() && end > at + 1 &&
           (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
      --end;
    out.emplace_back(at, end - at);
    at = end;
  }
  return out;
}

// One page call waiting for its answer. The reply goes back as one string or as
// [status, text] (see ipc_frame.hpp). A call whose every Reply copy is dropped unanswered is
// rejected here, so no page promise is ever left hanging.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  bool answered = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    if (!answered) answer(false, nlohmann::json("The shell dropped the call without an answer"));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void answer(bool ok, nlohmann::json&& value) {
    if (answered) return;
    ReplyText encoded = take_reply(ok, std::move(value));
    // What a moved small string leaves behind in the value.
    if (value.is_string()) tolvasse::wipe_string(*value.get_ptr<std::string*>());
    send(std::move(encoded));
  }
  // A text the host has already checked is UTF-8 (an opened space or secret): taken over,
  // neither checked nor copied again.
  void answer_text(std::string&& text) {
    if (answered) return;
    ReplyText encoded{kReplyString, std::move(text)};
    tolvasse::wipe_string(text);
    send(std::move(encoded));
  }

 private:
  void send(ReplyText&& encoded) {
    answered = true;
    // A short reply goes as one string, the status in front (the cheapest value to carry);
    // a long one as [status, piece, ...], never copied to make room for the status, and in
    // pieces, which the web view carries with far less memory than one long string.
    const bool whole = put_status_in_front(encoded);
    const char status[2] = {encoded.status, '\0'};
    auto* text = new std::string(std::move(encoded.text));
    // A reply may carry an opened space or secret: the one copy the host holds is wiped once
    // the script engine has made its strings of it.
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(),
        [](gpointer p) {
          auto* t = static_cast<std::string*>(p);
          tolvasse::wipe_string(*t);
          delete t;
        },
        text);
    JSCValue* reply_value = nullptr;
    if (whole) {
      reply_value = jsc_value_new_string_from_bytes(context, bytes);
    } else {
      GPtrArray* list = g_ptr_array_new_full(2, g_object_unref);
      g_ptr_array_add(list, jsc_value_new_string(context, status));
      for (const auto& [at, size] : utf8_pieces(*text)) {
        GBytes* piece = g_bytes_new_from_bytes(bytes, at, size);
        g_ptr_array_add(list, jsc_value_new_string_from_bytes(context, piece));
        g_bytes_unref(piece);
      }
      reply_value = jsc_value_new_array_from_garray(context, list);
      g_ptr_array_unref(list);
    }
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, reply_value);
    g_object_unref(reply_value);
  }
};

// Appends the UTF-8 form of one script string (embedded NULs kept).
void append_string(std::string& out, JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  auto* data = static_cast<char*>(const_cast<void*>(g_bytes_get_data(bytes, &size)));
  if (data) out.append(data, size);
  // The engine made these bytes for this call alone; a password or note text must not stay
  // behind in them.
  tolvasse::secure_wipe(data, size);
  g_bytes_unref(bytes);
}

// The size of a script string's UTF-8 form; the bytes made to learn it are wiped.
std::size_t utf8_size(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  auto* data = static_cast<char*>(const_cast<void*>(g_bytes_get_data(bytes, &size)));
  tolvasse::secure_wipe(data, size);
  g_bytes_unref(bytes);
  return size;
}

// One string argument: a script string, or a list of pieces joined here. The pieces are
// read twice, one at a time: once for their sizes, then into one buffer of the exact size.
// So the host never holds the text twice, and leaves no spare capacity, which the wipe of a
// secret would touch in full.
bool read_text(JSCValue* item, std::string& out) {
  if (jsc_value_is_string(item)) {
    append_string(out, item);
    return true;
  }
  if (!jsc_value_is_array(item)) return false;
  JSCValue* length = jsc_value_object_get_property(item, "length");
  const auto n = static_cast<guint>(std::max(0, jsc_value_to_int32(length)));
  g_object_unref(length);
  std::vector<JSCValue*> pieces;
  pieces.reserve(n);
  std::size_t total = 0;
  bool readable = true;
  for (guint i = 0; i < n && readable; ++i) {
    pieces.push_back(jsc_value_object_get_property_at_index(item, i));
    readable = jsc_value_is_string(pieces.back());
    if (readable) total += utf8_size(pieces.back());
  }
  if (readable) {
    out.reserve(total);
    for (JSCValue* piece : pieces) append_string(out, piece);
  }
  for (JSCValue* piece : pieces) g_object_unref(piece);
  return readable;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* window = static_cast<Window*>(user_data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Reply channel([pending](bool ok, nlohmann::json v) { pending->answer(ok, std::move(v)); },
                [pending](std::string text) { pending->answer_text(std::move(text)); });

  // Wiping boundary: the host owns the texts read here (its commands wipe what they take over,
  // and the router what the message still carries once routed); the copies inside the web
  // process and the script engine are out of its reach.
  std::string header;
  std::vector<std::string> strings;
  // A call without string arguments is its header alone.
  const bool header_only = jsc_value_is_string(value);
  if (header_only) append_string(header, value);
  bool readable = header_only || jsc_value_is_object(value);
  if (readable && !header_only) {
    JSCValue* h = jsc_value_object_get_property(value, "h");
    JSCValue* s = jsc_value_object_get_property(value, "s");
    readable = jsc_value_is_string(h) && jsc_value_is_array(s);
    if (readable) {
      append_string(header, h);
      JSCValue* length = jsc_value_object_get_property(s, "length");
      const auto n = static_cast<guint>(std::max(0, jsc_value_to_int32(length)));
      g_object_unref(length);
      strings.reserve(n);
      for (guint i = 0; i < n && readable; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(s, i);
        readable = read_text(item, strings.emplace_back());
        g_object_unref(item);
      }
    }
    g_object_unref(h);
    g_object_unref(s);
  }
  if (!readable) {
    for (auto& text : strings) tolvasse::wipe_string(text);
    channel.reject(malformed_message_text("not a shell message"));
    return TRUE;
  }
  // Called on the main thread for each message in the order the page posted them; the
  // command runs to completion before the next message is looked at.
  window->app().handle_message(*window, header, std::move(strings), std::move(channel));
  return TRUE;
}

}  // namespace

void add_transport_script(WebKitUserContentManager* content) {
  WebKitUserScript* ipc =
      webkit_user_script_new(kIpcScriptSource, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, ipc);
  webkit_user_script_unref(ipc);
}

void open_channel(WebKitUserContentManager* content, Window& window) {
  const std::string name(kChannelName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(),
                                                                         nullptr);
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &window);
}

void App::handle_message(Window& window, std::string_view header, std::vector<std::string> strings,
                         Reply reply) {
  // The strings were read from script values, so they are UTF-8 already.
  auto call = decode_request(header, std::move(strings), StringSource::script_engine);
  if (!call) {
    reply.reject(malformed_message_text(call.error()));
    return;
  }
  CommandMessage message;
  message.name = std::move(call.value().name);
  message.args = std::move(call.value().args);
  message.window_label = window.label();
  message.reply = std::move(reply);
  // Refused by whoever takes the call (the shell's own calls or the program), in its own words.
  message.not_unicode = std::move(call.value().not_unicode);
  const char* uri = window.view() ? webkit_web_view_get_uri(window.view()) : nullptr;
  router_.route(message, uri && on_app_origin(uri));
}

void App::emit(std::string_view event, const nlohmann::json& payload) {
  std::string json;
  bool serialised = false;
  for (auto& w : windows_) {
    if (!w->view()) continue;
    const auto it = w->listeners.find(event);
    if (it == w->listeners.end() || it->second.empty()) continue;
    if (!serialised) {
      json = to_json_text(payload);
      serialised = true;
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(
        &args, "{sv}", "event",
        g_variant_new_take_string(g_utf8_make_valid(std::string(event).c_str(), -1)));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(json.c_str()));
    webkit_web_view_call_async_javascript_function(
        w->view(), "window.__TOLVASSE_IPC__.__deliver(event, payload);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace webshell
