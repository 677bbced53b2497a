/*
 * Builds the JSON lines announced to the desktop app. The two line functions fill an IPCMessage
 * with its kind and either a payload or paths; encode_line then serialises it, escapes the slashes
 * and adds the line feed. As dump() escapes control characters inside strings, that line feed is
 * the only one in the result.
 */
#include "zarvel/handoff/ipc_message.hpp"

#include <nlohmann/json.hpp>

namespace zarvel::handoff {

namespace {

nlohmann::json to_json(const IPCMessage::PrintCaptured& payload) {
  nlohmann::json object = {{"path", payload.path}};
  if (payload.source_title) object["sourceTitle"] = *payload.source_title;
  return object;
}

nlohmann::json to_json(const IPCMessage& message) {
  nlohmann::json object = {{"v", message.v}, {"kind", message.kind}};
  if (message.payload) object["payload"] = to_json(*message.payload);
  if (message.paths) object["paths"] = *message.paths;
  return object;
}

// JSON has no "/" outside strings, so escaping every one escapes exactly the solidus in
// strings.
std::string with_escaped_solidus(const std::string& json) {
  std::string escaped;
  // The extra eighth is only a guess at the number of slashes; with more of them the string simply
  // grows.
  escaped.reserve(json.size() + json.size() / 8);
  for (char c : json) {
    if (c == '/') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace

std::optional<std::string> encode_line(const IPCMessage& message) {
  std::string json;
  try {
    // dump() is what checks the UTF-8: its default error handler throws type_error on an invalid
    // sequence.
    json = to_json(message).dump();
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;  // a text that is not UTF-8
  }
  return with_escaped_solidus(json) + "\n";
}

std::optional<std::string> share_files_line(std::vector<std::string> paths) {
  return encode_line({.v = 1, .kind = "share.files", .payload = std::nullopt, .paths = std::move(paths)});
}

std::optional<std::string> print_captured_line(std::string path, std::string title) {
  return encode_line({.v = 1,
                      .kind = "print.captured",
                      .payload = IPCMessage::PrintCaptured{std::move(path), std::move(title)},
                      .paths = std::nullopt});
}

}  // namespace zarvel::handoff
