#pragma once

// Strict reading of JSON text. Replies of the firm's service are read with this reader only,
// so that a reply the service did not mean (a key given twice, trailing text, absurd nesting)
// is refused instead of half understood.

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::base {

// Why a text or value did not read. `path` names the place inside the value ("items[2].name"),
// empty for the value as a whole.
struct JsonError {
  std::string message;
  std::string path;

  // The message, followed by " at " and the path when there is one.
  std::string to_string() const;

  // The same error seen from the object holding it under `key`, or the array holding it at
  // `index`.
  JsonError inside(std::string_view key) &&;
  JsonError inside(std::size_t index) &&;
};

// The deepest nesting of arrays and objects a text may have; one level more fails.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The objects of a text where a key given twice is taken, the last value winning, because the
// service is known to repeat keys there, or the value there is any JSON value the record does
// not own. Each place is named by its keys from the root, joined with ".", an array's elements
// as "[]" ("quarantine.fields", "items.[].payload"; the root is ""). Every other object stays
// strict.
struct JsonLeniency {
  std::vector<std::string> last_value_wins_at = {};     // these objects only
  std::vector<std::string> last_value_wins_under = {};  // these values and everything inside them
  // Strings that are not Unicode (invalid UTF-8, an escaped surrogate without its other half)
  // read with U+FFFD in their place (json_unicode_repair.hpp), so that one bad name does not
  // cost the whole text. Only text meant to be read by people should be mended: a mended id
  // would name another thing, or nothing the service knows. So a string that needed mending
  // still breaks the rules as the value at the places `unicode_strict_at` names (the place of
  // the value: its object's place, then its key, "entries.[].itemId").
  bool mends_unicode = false;
  std::vector<std::string> unicode_strict_at = {};
};

// Parses `text` as exactly one JSON value. Fails on invalid JSON (invalid UTF-8 included, but
// for what `leniency` mends), a text that is empty or only white space, a byte order mark, a
// key given twice in one object, nesting deeper than kMaxJsonDepth, and anything but white
// space after the value. Every JSON
// text from outside the process is read here, so that none can nest deeper than the limit
// (values that deep would exhaust the stack of whatever copies or writes them).
std::expected<nlohmann::json, JsonError> parse_json(std::string_view text, const JsonLeniency& leniency = {});

// One element of the array parse_json_streaming hands over, and the first rule it broke, if
// any. Inside an element that broke one, a member that broke one holds null: neither of two
// values given under one key, and no mended text where none may be, is taken for what the
// sender meant.
struct JsonElement {
  nlohmann::json value;
  std::optional<JsonError> fault;
};

// Takes one element of a streamed array; it may keep or drop it.
using JsonElementSink = std::function<void(JsonElement&&)>;

// How much of its text parse_json_streaming reads at a time. A text of one window is given
// back only when freed: giving pages back costs a system call, and page faults to whoever
// uses the memory next, which a text of ordinary size does not repay.
inline constexpr std::size_t kJsonStreamWindow = std::size_t{1} << 20;

// As parse_json, but each element of the array under `key` in the top-level object goes to
// `take` as soon as it is complete, in order, instead of staying in the value, so that a long
// array is never held whole; the value answered holds an empty array there. The elements
// handed over before a failure later in the text stay handed over. The text is consumed as it
// is read, a window at a time: what the parse has passed goes back to the system, so that a
// long text is not held whole beside the elements taken from it.
// An element that breaks a rule of the reader (a key given twice, a mended string where
// leniency keeps Unicode strict) is handed over with its fault instead of failing the text, so
// that one bad element costs that element only; text that is not JSON, nesting deeper than the
// limit, and a rule broken outside the elements still fail it.
std::expected<nlohmann::json, JsonError> parse_json_streaming(std::string text, std::string_view key,
                                                              const JsonElementSink& take,
                                                              const JsonLeniency& leniency = {});

// Every object takes the last value of a repeated key: the leniency of texts that are not
// records of the service's replies (realtime packets, a host's arguments, local files), which
// keep only the other rules.
inline const JsonLeniency kLastValueWinsEverywhere{.last_value_wins_at = {}, .last_value_wins_under = {""}};

}  // namespace tq::base
