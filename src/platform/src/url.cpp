/*
 * Keeps a URL as text and parses it again for each query, so text_ must hold a valid URI reference
 * whenever an accessor runs.
 */
#include "tq/platform/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>

namespace tq::platform {

namespace urls = boost::urls;

Url Url::file(const std::filesystem::path& absolute_path) {
  static constexpr auto path_characters = urls::pchars + '/';
  return Url("file://" + urls::encode(absolute_path.native(), path_characters));
}

std::optional<Url> Url::from_data_representation(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (!urls::parse_uri_reference(text)) return std::nullopt;
  return Url(std::move(text));
}

std::vector<std::uint8_t> Url::data_representation() const { return {text_.begin(), text_.end()}; }

bool Url::is_file_url() const {
  auto url = urls::parse_uri_reference(text_);
  return url->has_scheme() && url->scheme_id() == urls::scheme::file;
}

std::filesystem::path Url::path() const { return std::string(urls::parse_uri_reference(text_)->path()); }

// Works on the decoded path: "/a/b%20c/" drops its trailing slash and gives "b c", "/" stays "/",
// and an empty path gives "".
std::string Url::last_path_component() const {
  std::string path = urls::parse_uri_reference(text_)->path();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return path;
  return path.substr(path.find_last_of('/') + 1);  // npos + 1 takes the whole text
}

}  // namespace tq::platform
