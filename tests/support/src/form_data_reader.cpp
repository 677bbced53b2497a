#include <tq/testing/form_data_reader.hpp>

#include <algorithm>
#include <map>
#include <utility>

#include "tq/base/ascii_text.hpp"

namespace tq::testing {
namespace {

constexpr std::size_t kLongestHeaders = 16 * 1024;
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kHeadersEnd = "\r\n\r\n";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A parameter value: a quoted string (backslash escapes one character) or a bare token.
// Consumes it from `text`.
std::string take_value(std::string_view& text) {
  if (!text.starts_with('"')) {
    const auto end = text.find(';');
    std::string value(trimmed(text.substr(0, end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return value;
  }
  std::string value;
  std::size_t at = 1;
  for (; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) ++at;
    value += text[at];
  }
  text.remove_prefix(std::min(at + 1, text.size()));
  return value;
}

// The parameters of a Content-Disposition after its type, by lower-case name; none when the
// type is not form-data.
std::optional<std::map<std::string, std::string>> disposition_parameters(std::string_view value) {
  const auto semicolon = value.find(';');
  if (base::ascii_lower(trimmed(value.substr(0, semicolon))) != "form-data") return std::nullopt;
  std::map<std::string, std::string> parameters;
  value.remove_prefix(semicolon == std::string_view::npos ? value.size() : semicolon);
  while (value.starts_with(';')) {
    value.remove_prefix(1);
    const auto equals = value.find('=');
    if (equals == std::string_view::npos) break;
    auto name = base::ascii_lower(trimmed(value.substr(0, equals)));
    value = value.substr(equals + 1);
    value = value.substr(std::min(value.find_first_not_of(" \t"), value.size()));
    parameters[std::move(name)] = take_value(value);
    value = value.substr(std::min(value.find(';'), value.size()));
  }
  return parameters;
}

}  // namespace

FormDataReader::FormDataReader(std::string boundary, Visitor& visitor)
    : delimiter_("\r\n--" + std::move(boundary)), visitor_(visitor) {}

std::optional<std::string> FormDataReader::boundary_of(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  if (base::ascii_lower(trimmed(content_type.substr(0, semicolon))) != "multipart/form-data") return std::nullopt;
  if (semicolon == std::string_view::npos) return std::nullopt;
  auto parameters = content_type.substr(semicolon);
  while (parameters.starts_with(';')) {
    parameters.remove_prefix(1);
    const auto equals = parameters.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const auto name = base::ascii_lower(trimmed(parameters.substr(0, equals)));
    parameters = parameters.substr(equals + 1);
    auto value = take_value(parameters);
    if (name == "boundary" && !value.empty()) return value;
    parameters = parameters.substr(std::min(parameters.find(';'), parameters.size()));
  }
  return std::nullopt;
}

void FormDataReader::feed(std::string_view piece) {
  if (error_) return;
  pending_.append(piece);
  bool progressed = true;
  while (progressed && !error_) {
    switch (state_) {
      case State::first_boundary:
        progressed = read_first_boundary();
        break;
      case State::headers:
        progressed = read_headers();
        break;
      case State::body:
        progressed = read_body();
        break;
      case State::after_boundary:
        progressed = read_after_boundary();
        break;
      case State::closed:
        progressed = read_closed();
        break;
    }
  }
}

void FormDataReader::finish() {
  if (!error_ && state_ != State::closed) fail("the body ended before its closing boundary");
}

bool FormDataReader::read_first_boundary() {
  // The first boundary is the delimiter without its leading CRLF.
  const std::string_view first = std::string_view(delimiter_).substr(kCrlf.size());
  const auto available = std::min(pending_.size(), first.size());
  if (std::string_view(pending_).substr(0, available) != first.substr(0, available)) {
    fail("the body does not start with its boundary");
    return false;
  }
  if (available < first.size()) return false;
  pending_.erase(0, first.size());
  state_ = State::after_boundary;
  return true;
}

bool FormDataReader::read_after_boundary() {
  if (pending_.size() < 2) return false;
  const std::string_view marker = std::string_view(pending_).substr(0, 2);
  if (marker == "--") {
    state_ = State::closed;
  } else if (marker == kCrlf) {
    state_ = State::headers;
  } else {
    fail("a boundary is followed by neither CRLF nor \"--\"");
    return false;
  }
  pending_.erase(0, 2);
  return true;
}

bool FormDataReader::read_headers() {
  if (pending_.starts_with(kCrlf)) {
    fail("a part has no headers");
    return false;
  }
  const auto end = pending_.find(kHeadersEnd);
  if (end == std::string::npos) {
    if (pending_.size() > kLongestHeaders) fail("a part's headers do not end");
    return false;
  }
  PartHead head;
  bool named = false;
  std::string_view lines = std::string_view(pending_).substr(0, end);
  while (!lines.empty()) {
    const auto line_end = std::min(lines.find(kCrlf), lines.size());
    const auto line = lines.substr(0, line_end);
    lines.remove_prefix(std::min(line_end + kCrlf.size(), lines.size()));
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      fail("a part header has no colon");
      return false;
    }
    const auto name = base::ascii_lower(trimmed(line.substr(0, colon)));
    const auto value = trimmed(line.substr(colon + 1));
    if (name == "content-type") head.content_type = std::string(value);
    if (name != "content-disposition") continue;
    auto parameters = disposition_parameters(value);
    if (!parameters || !parameters->contains("name")) {
      fail("a part's Content-Disposition is not form-data with a name");
      return false;
    }
    head.name = (*parameters)["name"];
    if (parameters->contains("filename")) head.file_name = (*parameters)["filename"];
    named = true;
  }
  if (!named) {
    fail("a part has no Content-Disposition");
    return false;
  }
  pending_.erase(0, end + kHeadersEnd.size());
  visitor_.begin_part(head);
  state_ = State::body;
  return true;
}

bool FormDataReader::read_body() {
  const auto found = pending_.find(delimiter_);
  if (found == std::string::npos) {
    // The end of what arrived may be the start of the delimiter: keep that much back.
    const auto keep = std::min(pending_.size(), delimiter_.size() - 1);
    const auto ready = pending_.size() - keep;
    if (ready == 0) return false;
    visitor_.part_bytes(std::string_view(pending_).substr(0, ready));
    pending_.erase(0, ready);
    return false;
  }
  if (found > 0) visitor_.part_bytes(std::string_view(pending_).substr(0, found));
  visitor_.end_part();
  pending_.erase(0, found + delimiter_.size());
  state_ = State::after_boundary;
  return true;
}

bool FormDataReader::read_closed() {
  const auto available = std::min(pending_.size(), kCrlf.size());
  if (std::string_view(pending_).substr(0, available) != kCrlf.substr(0, available) || pending_.size() > kCrlf.size()) {
    fail("bytes follow the closing boundary");
  }
  return false;
}

void FormDataReader::fail(std::string what) {
  if (!error_) error_ = std::move(what);
  pending_.clear();
}

}  // namespace tq::testing
