#include "tq/base/json_reader.hpp"

#include <algorithm>
#include <istream>
#include <optional>
#include <utility>
#include <vector>

#include "tq/base/read_once_buffer.hpp"

namespace tq::base {

using nlohmann::json;

std::string JsonError::to_string() const {
  if (path.empty()) return message;
  return message + " at " + path;
}

JsonError JsonError::inside(std::string_view key) && {
  std::string outer(key);
  if (!path.empty() && path.front() != '[') outer += '.';
  path = std::move(outer) + path;
  return std::move(*this);
}

JsonError JsonError::inside(std::size_t index) && {
  std::string outer = "[" + std::to_string(index) + "]";
  if (!path.empty() && path.front() != '[') outer += '.';
  path = std::move(outer) + path;
  return std::move(*this);
}

namespace {

// Builds the value like nlohmann's own DOM parser, but stops the parse at the first repeated
// key or the first level too deep.
class StrictBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit StrictBuilder(const JsonLeniency& leniency) : leniency_(leniency) {}

  // Hands each element of the top-level array under `key` to `take` once it is complete.
  void stream_elements_of(std::string_view key, const JsonElementSink& take) {
    streamed_key_ = key;
    take_ = &take;
  }

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t&) override { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    auto& object = *open_.back();
    if (object.contains(name) && !last_value_wins_here()) return fail("duplicate key \"" + name + "\"");
    pending_member_ = &object[name];
    pending_key_ = name;
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    return fail(without_exception_id(error.what()));
  }

  json take_value() { return std::move(root_); }
  JsonError take_error() { return std::move(error_).value_or(JsonError{"invalid JSON", {}}); }

 private:
  // nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the reader of a
  // log line needs only the words after it.
  static std::string without_exception_id(std::string_view what) {
    if (auto end = what.find("] "); what.starts_with('[') && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

  bool put(json value) {
    place(std::move(value));
    if (!open_.empty() && open_.back() == streamed_) hand_over_last_element();
    return true;
  }

  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    auto& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *pending_member_ = std::move(value);
    return pending_member_;
  }

  bool open(json::value_t type) {
    if (open_.size() == kMaxJsonDepth) {
      return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    if (follows_paths()) enter_path();
    const bool streamed = take_ && type == json::value_t::array && open_.size() == 1 &&
                          open_.back()->is_object() && pending_key_ == streamed_key_;
    open_.push_back(place(json(type)));
    if (streamed) streamed_ = open_.back();
    return true;
  }

  bool close() {
    open_.pop_back();
    if (follows_paths()) {
      path_.resize(path_starts_.back());
      path_starts_.pop_back();
    }
    if (!open_.empty() && open_.back() == streamed_) hand_over_last_element();
    return true;
  }

  // The element just completed leaves the tree for the sink: the array never holds more than
  // the one being built.
  void hand_over_last_element() {
    auto& elements = streamed_->get_ref<json::array_t&>();
    (*take_)(std::move(elements.back()));
    elements.pop_back();
  }

  // Extends the path to the container about to open: its key in the enclosing object, "[]"
  // for an array's element. One path serves every level, each level remembering where its own
  // step starts, so that deep nesting under long keys costs the text's size once.
  void enter_path() {
    path_starts_.push_back(path_.size());
    if (open_.empty()) return;
    if (!path_.empty()) path_ += '.';
    if (open_.back()->is_array()) {
      path_ += "[]";
    } else {
      path_ += pending_key_;
    }
  }

  // Paths are followed only when some object is lenient: most texts need none.
  bool follows_paths() const {
    return !leniency_.last_value_wins_at.empty() || !leniency_.last_value_wins_under.empty();
  }

  bool last_value_wins_here() const {
    if (!follows_paths() || open_.empty()) return false;
    const auto& lenient = leniency_.last_value_wins_at;
    if (std::find(lenient.begin(), lenient.end(), path_) != lenient.end()) return true;
    return std::ranges::any_of(leniency_.last_value_wins_under, [&](const std::string& place) {
      return place.empty() || path_ == place || (path_.starts_with(place) && path_[place.size()] == '.');
    });
  }

  bool fail(std::string message) {
    error_ = JsonError{std::move(message), {}};
    return false;
  }

  const JsonLeniency& leniency_;
  std::string_view streamed_key_;
  const JsonElementSink* take_ = nullptr;
  json* streamed_ = nullptr;  // the array whose elements go to take_, once it is open
  json root_;
  std::vector<json*> open_;  // the arrays and objects not yet closed, outermost first
  std::string path_;                     // the innermost one's path, when leniency_ names any
  std::vector<std::size_t> path_starts_;  // where each one's step begins in path_
  json* pending_member_ = nullptr;
  std::string pending_key_;
  std::optional<JsonError> error_;
};

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// What fails before the parse begins.
std::optional<JsonError> refused_unparsed(std::string_view text) {
  if (is_blank(text)) return JsonError{"no JSON value: the text is empty or blank", {}};
  if (text.starts_with("\xEF\xBB\xBF")) return JsonError{"a byte order mark precedes the JSON value", {}};
  return std::nullopt;
}

// `input` is what nlohmann's sax_parse reads: an iterator pair or a stream.
template <class... Input>
std::expected<nlohmann::json, JsonError> run_builder(StrictBuilder& builder, Input&&... input) {
  if (!json::sax_parse(std::forward<Input>(input)..., &builder)) return std::unexpected(builder.take_error());
  return builder.take_value();
}

}  // namespace

std::expected<nlohmann::json, JsonError> parse_json(std::string_view text, const JsonLeniency& leniency) {
  if (auto refused = refused_unparsed(text)) return std::unexpected(std::move(*refused));
  StrictBuilder builder(leniency);
  return run_builder(builder, text.begin(), text.end());
}

std::expected<nlohmann::json, JsonError> parse_json_streaming(std::string text, std::string_view key,
                                                              const JsonElementSink& take,
                                                              const JsonLeniency& leniency) {
  if (auto refused = refused_unparsed(text)) return std::unexpected(std::move(*refused));
  StrictBuilder builder(leniency);
  builder.stream_elements_of(key, take);
  ReadOnceBuffer read_once(std::move(text), kJsonStreamWindow);
  std::istream stream(&read_once);
  return run_builder(builder, stream);
}

}  // namespace tq::base
