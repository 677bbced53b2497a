#include "tq/base/json_reader.hpp"

#include <algorithm>
#include <istream>
#include <optional>
#include <utility>
#include <vector>

#include "tq/base/json_unicode_repair.hpp"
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
// key, the first mended string where none may be, or the first level too deep; inside a
// streamed element the first two fault the element instead.
class StrictBuilder final : public nlohmann::json_sax<json> {
 public:
  // `mended_strings`: which of the text's strings its repair mended (MendedJsonText).
  explicit StrictBuilder(const JsonLeniency& leniency, std::vector<std::size_t> mended_strings = {})
      : leniency_(leniency), mended_strings_(std::move(mended_strings)) {}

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
  bool string(string_t& value) override {
    const bool mended = count_string();
    if (!mended || !unicode_strict_here()) return put(std::move(value));
    if (!broke_rule(JsonError{"text that is not Unicode", open_.back()->is_object() ? pending_key_ : ""})) return false;
    return put(nullptr);
  }
  bool binary(binary_t&) override { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    count_string();  // a mended key is kept as mended: no record declares such a key
    auto& object = *open_.back();
    if (object.contains(name) && !last_value_wins_here()) {
      if (!broke_rule(JsonError{"duplicate key \"" + name + "\"", {}})) return false;
      given_twice_.emplace_back(open_.size(), name);
    }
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
    forget_members_given_twice();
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
    (*take_)(JsonElement{std::move(elements.back()), std::exchange(element_fault_, std::nullopt)});
    elements.pop_back();
  }

  // Inside a streamed element a broken rule faults that element; anywhere else it ends the
  // parse. Answers whether the parse goes on.
  bool broke_rule(JsonError error) {
    if (!inside_streamed_element()) {
      error_ = std::move(error);
      return false;
    }
    if (!element_fault_) element_fault_ = std::move(error);
    return true;
  }

  bool inside_streamed_element() const { return streamed_ != nullptr && open_.size() >= 2 && open_[1] == streamed_; }

  // The members of the object about to close that were given twice hold null: neither value
  // is trusted.
  void forget_members_given_twice() {
    while (!given_twice_.empty() && given_twice_.back().first == open_.size()) {
      (*open_.back())[given_twice_.back().second] = nullptr;
      given_twice_.pop_back();
    }
  }

  // Counts a string the parser read; answers whether the text's repair mended it.
  bool count_string() {
    const auto ordinal = strings_read_++;
    if (next_mended_ == mended_strings_.size() || mended_strings_[next_mended_] != ordinal) return false;
    ++next_mended_;
    return true;
  }

  // Whether the value about to be placed stands where mended text breaks the rules.
  bool unicode_strict_here() const {
    const auto& strict = leniency_.unicode_strict_at;
    if (strict.empty() || open_.empty()) return false;
    const std::string step = open_.back()->is_array() ? "[]" : pending_key_;
    const auto place = path_.empty() ? step : path_ + '.' + step;
    return std::find(strict.begin(), strict.end(), place) != strict.end();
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

  // Paths are followed only when leniency names some place that can matter for this text: most
  // texts need none, and places kept strict for Unicode matter only once a string was mended.
  bool follows_paths() const {
    return !leniency_.last_value_wins_at.empty() || !leniency_.last_value_wins_under.empty() ||
           (!leniency_.unicode_strict_at.empty() && !mended_strings_.empty());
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
  std::optional<JsonError> element_fault_;  // of the streamed element being built
  std::vector<std::pair<std::size_t, std::string>> given_twice_;  // the depth of each one's object, and its key
  const std::vector<std::size_t> mended_strings_;
  std::size_t next_mended_ = 0;  // the first of mended_strings_ not yet read
  std::size_t strings_read_ = 0;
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
  auto mended = leniency.mends_unicode ? json_with_bad_unicode_replaced(text) : std::nullopt;
  if (mended) text = mended->text;  // the mended copy lives to the end of the parse
  StrictBuilder builder(leniency, mended ? std::move(mended->mended_strings) : std::vector<std::size_t>{});
  return run_builder(builder, text.begin(), text.end());
}

std::expected<nlohmann::json, JsonError> parse_json_streaming(std::string text, std::string_view key,
                                                              const JsonElementSink& take,
                                                              const JsonLeniency& leniency) {
  if (auto refused = refused_unparsed(text)) return std::unexpected(std::move(*refused));
  std::vector<std::size_t> mended_strings;
  if (auto mended = leniency.mends_unicode ? json_with_bad_unicode_replaced(text) : std::nullopt) {
    text = std::move(mended->text);  // the original goes at once
    mended_strings = std::move(mended->mended_strings);
  }
  StrictBuilder builder(leniency, std::move(mended_strings));
  builder.stream_elements_of(key, take);
  ReadOnceBuffer read_once(std::move(text), kJsonStreamWindow);
  std::istream stream(&read_once);
  return run_builder(builder, stream);
}

}  // namespace tq::base
