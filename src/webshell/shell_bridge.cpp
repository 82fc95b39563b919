// The page bridge: the shim and the message handler of each view, the one answer of each call,
// the shell's own event commands, and the hand-over of every other call to the application.
#include "webshell/shell.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <optional>

#include "webshell/callback_guard.hpp"
#include "webshell/page_shim.hpp"
#include "webshell/shell_view.hpp"

namespace webshell {
namespace {

using nlohmann::json;

std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string json_string(std::string_view text) { return json(std::string(text)).dump(); }

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  if (value == nullptr || !jsc_value_is_string(value))
    return std::nullopt;
  g_autofree gchar* text = jsc_value_to_string(value);
  return std::string(text);
}

// The byte at `index` of a JavaScript array of numbers 0..255, or nothing.
std::optional<std::uint8_t> byte_at(JSCValue* array, guint index) {
  g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(array, index);
  if (!jsc_value_is_number(item))
    return std::nullopt;
  const gint32 byte = jsc_value_to_int32(item);
  if (byte < 0 || byte > 255)
    return std::nullopt;
  return static_cast<std::uint8_t>(byte);
}

// The bytes of a raw payload, sent by the shim as an array of numbers 0..255.
std::optional<std::vector<std::uint8_t>> bytes_property(JSCValue* object) {
  g_autoptr(JSCValue) array = jsc_value_object_get_property(object, "bytes");
  if (array == nullptr || !jsc_value_is_array(array))
    return std::nullopt;
  g_autoptr(JSCValue) length_value = jsc_value_object_get_property(array, "length");
  const gint32 length = std::max(jsc_value_to_int32(length_value), 0);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(length));
  for (gint32 i = 0; i < length; ++i) {
    const auto byte = byte_at(array, static_cast<guint>(i));
    if (!byte)
      return std::nullopt;
    bytes.push_back(*byte);
  }
  return bytes;
}

// The call's arguments: JSON text, or raw bytes.
std::optional<IpcPayload> payload_of(JSCValue* message) {
  if (auto args = string_property(message, "args"))
    return IpcPayload(std::move(*args));
  if (auto bytes = bytes_property(message))
    return IpcPayload(std::move(*bytes));
  return std::nullopt;
}

} // namespace

// The one answer to a page call. `answer` may come from any thread; the reply itself, and the
// release of the WebKit objects, happen on the main thread.
struct Shell::Responder : std::enable_shared_from_this<Responder> {
  Responder(Shell& shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : reply(webkit_script_message_reply_ref(reply)), context(JSC_CONTEXT(g_object_ref(context))),
        executor(shell.executor_), shell(&shell), alive(shell.alive_) {}

  ~Responder() {
    executor->post([reply = reply, context = context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void answer(IpcReply result) {
    if (answered.exchange(true))
      return;
    std::string envelope = result.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    envelope += result.json.empty() ? "null" : result.json;
    envelope += '}';
    executor->post([self = shared_from_this(), envelope = std::move(envelope)] {
      if (*self->alive)
        self->shell->flush_events(true);
      g_autoptr(JSCValue) value = jsc_value_new_string(self->context, envelope.c_str());
      webkit_script_message_reply_return_value(self->reply, value);
    });
  }

  void resolve(std::string value_json) { answer({true, std::move(value_json)}); }
  void reject(std::string_view message) { answer({false, json_string(message)}); }

  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::shared_ptr<common::MainExecutor> executor;
  Shell* shell;
  std::shared_ptr<bool> alive;
  std::atomic<bool> answered{false};
};

// The shim, the prototype freeze, the compositing mark and the view's message handler. The
// caller owns the result.
WebKitUserContentManager* Shell::new_content_manager(View& view) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string shim(kPageShim);
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      shim.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  if (manifest::kFreezePrototype) {
    g_autoptr(WebKitUserScript) freeze = webkit_user_script_new(
        "Object.freeze(Object.prototype);", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, freeze);
  }
  // Without compositing the engine draws no backdrop filter; the page's style sheet then draws
  // those surfaces another way. Document-start scripts run once the root element exists.
  g_autoptr(WebKitUserScript) compositing = webkit_user_script_new(
      options_.hardware_acceleration ? "document.documentElement.dataset.compositing = 'accelerated';"
                                     : "document.documentElement.dataset.compositing = 'software';",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, compositing);
  const std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&Shell::on_script_message), &view);
  return content;
}

gboolean Shell::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<View*>(data);
  std::shared_ptr<Responder> responder;
  const bool handled = guarded("a bridge call", [&] {
    responder = std::make_shared<Responder>(*view->shell, reply, jsc_value_get_context(message));
    view->shell->handle_message(*view, message, responder);
    return true;
  });
  // A call whose handling failed still gets its one answer.
  if (!handled && responder)
    guarded("a bridge call", [&] { responder->reject("Internal error"); });
  return TRUE;
}

void Shell::handle_message(View& view, JSCValue* message, const std::shared_ptr<Responder>& responder) {
  const std::optional<std::string> command =
      jsc_value_is_object(message) ? string_property(message, "cmd") : std::nullopt;
  if (!command)
    return responder->reject("The bridge message has no command name");
  std::optional<IpcPayload> payload = payload_of(message);
  if (!payload)
    return responder->reject("The bridge message has no arguments");

  // Only the app's own pages reach the native side at all.
  if (!on_app_origin(view))
    return responder->reject(not_allowed(*command));
  if (command->starts_with(kShellCommandPrefix)) {
    const std::string* args = std::get_if<std::string>(&*payload);
    return handle_shell_command(view, *command, args != nullptr ? *args : std::string(), responder);
  }
  if (!serving_ || !invoke_)
    return responder->reject("The application is not ready");
  IpcCall call{
      .command = *command,
      .payload = std::move(*payload),
      .window_label = view.label,
      .respond = [responder](IpcReply result) { responder->answer(std::move(result)); },
      .open_devtools = [this, alive = alive_, label = view.label] {
        if (*alive)
          open_devtools(label);
      },
  };
  if (!invoke_(std::move(call)))
    responder->reject(command_not_found_text(*command));
}

void Shell::handle_shell_command(View& view, const std::string& command, const std::string& args,
                                 const std::shared_ptr<Responder>& responder) {
  const bool granted = std::any_of(context_.allow_list.begin(), context_.allow_list.end(),
                                   [&](const manifest::CommandGrant& grant) {
                                     return grant.command == command && grant.window == view.label;
                                   });
  if (!granted)
    return responder->reject(not_allowed(command));
  const json parsed = json::parse(args, nullptr, false);
  auto invalid = [&](std::string_view what) {
    responder->reject("invalid args for command " + command + ": " + std::string(what));
  };
  if (!parsed.is_object() || !parsed.contains("event") || !parsed["event"].is_string())
    return invalid("`event` must be a string");
  const std::string event = parsed["event"];
  if (!valid_event_name(event))
    return invalid("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");

  if (command == kListenCommand) {
    if (!parsed.contains("handler") || !parsed["handler"].is_number_unsigned() ||
        parsed["handler"].get<std::uint64_t>() > UINT32_MAX)
      return invalid("`handler` must be a callback id");
    // The only target the page may ask for admits every event of the name: those sent to all
    // windows and those sent to this one.
    if (parsed.contains("target") && parsed["target"] != json{{"kind", "Any"}} && parsed["target"] != "any")
      return invalid("`target` must be {\"kind\":\"Any\"}");
    const std::uint32_t id = view.next_event_id++;
    deliver_pending();
    view.listeners.push_back({event, id, parsed["handler"].get<std::uint32_t>()});
    hand_standing(view, event);
    return responder->resolve(std::to_string(id));
  }
  if (!parsed.contains("eventId") || !parsed["eventId"].is_number_unsigned())
    return invalid("`eventId` must be an event id");
  const std::uint64_t id = parsed["eventId"];
  deliver_pending();
  std::erase_if(view.listeners, [&](const View::Listener& l) { return l.event == event && l.id == id; });
  responder->resolve("null");
}

} // namespace webshell
