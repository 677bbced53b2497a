/*
 * Turns a captured crash into the text of an envelope. Small helpers each build one nested part of
 * the event's JSON, which is serialised before the headers because the item header states its
 * length. An exception text, thread name, function or module that the event lacks is left out
 * rather than sent blank.
 */
#include "logging/telemetry_envelope.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "tq/base/time.hpp"

namespace tq::drived::telemetry {

namespace {

using nlohmann::json;

std::string utc_text(std::chrono::system_clock::time_point time) {
  return base::format_rfc3339(time, base::Rfc3339Fraction::micros);
}

std::string hex_address(std::uintptr_t address) {
  // "0x", at most 16 digits for a 64-bit address and the terminator take 19 bytes, so the text is
  // not cut.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
  return text;
}

json frames_json(const CrashEvent& event) {
  json frames = json::array();
  for (const auto& frame : event.frames) {
    json entry{{"instruction_addr", hex_address(frame.address)}};
    if (!frame.function.empty()) entry["function"] = frame.function;
    if (!frame.module.empty()) entry["package"] = frame.module;
    // Zero is what frame_at() leaves when no loaded object was found for the address.
    if (frame.module_base != 0) entry["image_addr"] = hex_address(frame.module_base);
    frames.push_back(std::move(entry));
  }
  return frames;
}

json exception_json(const CrashEvent& event) {
  // The thread id is the one thread_json() writes, which ties the exception to its thread.
  json exception{
      {"type", event.exception_type},
      {"thread_id", event.thread_id},
      {"mechanism", {{"type", "terminate"}, {"handled", false}}},
      {"stacktrace", {{"frames", frames_json(event)}}},
  };
  if (event.exception_value) exception["value"] = *event.exception_value;
  return exception;
}

json thread_json(const CrashEvent& event) {
  json thread{{"id", event.thread_id}, {"crashed", true}, {"current", true}};
  if (!event.thread_name.empty()) thread["name"] = event.thread_name;
  return thread;
}

json contexts_json(const OsContext& os) {
  return {
      {"os", {{"type", "os"}, {"name", os.name}, {"version", os.version},
              {"kernel_version", os.kernel_version}}},
      {"device", {{"type", "device"}, {"arch", os.arch}}},
  };
}

json event_json(const CrashEvent& event, const ReportOptions& options) {
  return {
      {"event_id", event.event_id},
      {"timestamp", utc_text(event.timestamp)},
      {"platform", "native"},
      {"level", "fatal"},
      {"release", options.release},
      {"server_name", options.server_name},
      {"exception", {{"values", json::array({exception_json(event)})}}},
      {"threads", {{"values", json::array({thread_json(event)})}}},
      {"contexts", contexts_json(event.os)},
  };
}

// Exception texts and symbol names are not guaranteed UTF-8; a report with a replaced character
// beats no report.
std::string dumped(const json& value) {
  // The indent of -1 keeps the JSON on one line, and newlines inside strings are escaped. The
  // envelope separates its parts by newlines, so a raw one would break a header in two.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string envelope_for(const CrashEvent& event, const Dsn& dsn, const ReportOptions& options,
                         std::chrono::system_clock::time_point sent_at) {
  // The length counts the bytes after bad characters were replaced, without the closing newline.
  auto payload = dumped(event_json(event, options));
  json header{{"event_id", event.event_id}, {"dsn", dsn.text}, {"sent_at", utc_text(sent_at)}};
  json item{{"type", "event"}, {"length", payload.size()}};
  return dumped(header) + "\n" + dumped(item) + "\n" + payload + "\n";
}

}  // namespace tq::drived::telemetry
