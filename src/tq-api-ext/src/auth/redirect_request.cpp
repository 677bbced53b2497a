// Reading the redirect request the browser sends to the loopback listener: only its request
// line's query matters, read the way a URL parser and a form decoder would.

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "tq/base/unicode_text.hpp"
#include "tq/api/auth/loopback_redirect.hpp"
#include "tq/base/encoding.hpp"

namespace tq::api {

namespace {

bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The second of the pieces that runs of white space separate.
std::optional<std::string_view> second_piece(std::string_view line) {
  int index = 0;
  while (!line.empty()) {
    const auto start = std::ranges::find_if_not(line, is_ascii_whitespace) - line.begin();
    line.remove_prefix(static_cast<std::size_t>(start));
    if (line.empty()) break;
    const auto length = static_cast<std::size_t>(std::ranges::find_if(line, is_ascii_whitespace) - line.begin());
    if (++index == 2) return line.substr(0, length);
    line.remove_prefix(length);
  }
  return std::nullopt;
}

// What a URL parser keeps as the query of "http://127.0.0.1/?" followed by `text`: trailing
// controls and spaces, tabs and line breaks dropped, and nothing from the first "#" on.
std::string query_part(std::string_view text) {
  while (!text.empty() && is_c0_control_or_space(text.back())) text.remove_suffix(1);
  std::string kept;
  for (char c : text) {
    if (c == '#') break;
    if (c != '\t' && c != '\n' && c != '\r') kept += c;
  }
  return kept;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space, "%XX" a byte; a "%" without two hex digits stays as it is. Bytes that are
// not UTF-8 become U+FFFD.
std::string form_decode(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<std::uint8_t>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(text[i]));
    }
  }
  return base::decode_utf8_lossy(bytes);
}

// The form-encoded pairs of `query`; for a name given twice the last value.
std::map<std::string, std::string> last_values(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    const auto pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    const auto name = pair.substr(0, equals);
    const auto value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    values[form_decode(name)] = form_decode(value);
  }
  return values;
}

}  // namespace

std::string success_page_text(std::string_view product_name) {
  return "Signed in to " + std::string(product_name) + ". You can close this window.";
}

std::string redirect_uri_for(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

std::optional<std::pair<std::string, std::string>> parse_redirect_request(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto target = second_piece(line);
  if (!target) return std::nullopt;
  const auto question = target->find('?');
  if (question == std::string_view::npos) return std::nullopt;
  const auto values = last_values(query_part(target->substr(question + 1)));
  const auto code = values.find("code");
  const auto state = values.find("state");
  if (code == values.end() || state == values.end()) return std::nullopt;
  return std::pair{code->second, state->second};
}

}  // namespace tq::api
