/*
 * Splits, compares and resolves URLs through libcurl's URL API. Each call parses into its own
 * handle, which is freed on return, so no state is shared. Failure at any step comes back as an
 * empty optional.
 */
#include "url.hpp"

#include <curl/curl.h>

#include <memory>

#include "tq/base/ascii_text.hpp"

namespace tq::base::http::detail {

namespace {

struct UrlHandleDelete {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDelete>;

struct CurlTextDelete {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part_of(CURLU* handle, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  // On failure libcurl has handed over no string, so there is nothing to free.
  if (curl_url_get(handle, part, &raw, flags) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, CurlTextDelete> text(raw);
  return std::string(text.get());
}

// Any scheme parses, so that the client can refuse a foreign one by name; a URL without a
// scheme, with spaces or other stray bytes does not.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

UrlHandle parsed(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return nullptr;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK) return nullptr;
  return handle;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  auto handle = parsed(url);
  if (!handle) return std::nullopt;
  auto scheme = part_of(handle.get(), CURLUPART_SCHEME, 0);
  auto host = part_of(handle.get(), CURLUPART_HOST, 0);
  auto port = part_of(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host) return std::nullopt;
  return ParsedUrl{ascii_lower(*scheme), ascii_lower(*host), port.value_or("")};
}

bool same_origin(const ParsedUrl& left, const ParsedUrl& right) {
  return left.scheme == right.scheme && left.host == right.host && left.port == right.port;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view location) {
  auto handle = parsed(base);
  if (!handle) return std::nullopt;
  const std::string relative(location);
  if (curl_url_set(handle.get(), CURLUPART_URL, relative.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
  return part_of(handle.get(), CURLUPART_URL, 0);
}

}  // namespace tq::base::http::detail
