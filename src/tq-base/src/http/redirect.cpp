/*
 * Derives the next request of a redirect chain from the one just sent. The target is resolved and
 * vetted before anything is copied; then the method and body are settled, and last the headers are
 * stripped if the origin changed. Each hop is compared with the request before it, not with the
 * first of the chain.
 */
#include "redirect.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "url.hpp"

namespace tq::base::http::detail {

namespace {

constexpr std::array<std::string_view, 3> kCredentialFields = {"Authorization", "Cookie", "Proxy-Authorization"};
constexpr std::array<std::string_view, 2> kContentFields = {"Content-Type", "Content-Length"};

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A HEAD stays HEAD on 303, and a PUT answered with 301 keeps its method and body.
bool becomes_get(std::uint16_t status, Method method) {
  if (status == 303) return method != Method::head;
  return (status == 301 || status == 302) && method == Method::post;
}

// Erases every match, so repeated fields go too.
template <class Names>
void remove_fields(Headers& headers, const Names& names) {
  std::erase_if(headers, [&](const auto& field) {
    return std::ranges::any_of(names, [&](const auto& name) { return same_header_name(field.first, name); });
  });
}

}  // namespace

std::expected<std::optional<Request>, Failure> follow_redirect(const Request& sent, const Response& response,
                                                              const Headers& origin_bound) {
  if (!is_redirect(response.status)) return std::nullopt;
  const auto location = response.header("Location");
  if (!location) return std::nullopt;
  // Location may be relative, so it is resolved against the URL that was sent.
  auto target = resolve_url(sent.url, *location);
  const auto to = target ? parse_url(*target) : std::nullopt;
  if (!to) return std::unexpected(Failure{Failure::Kind::redirect, "the redirect location does not parse"});
  if (to->scheme != "https") {
    return std::unexpected(Failure{Failure::Kind::redirect, "refused a redirect to a URL that is not https"});
  }

  Request next = sent;
  next.url = std::move(*target);
  if (becomes_get(response.status, sent.method)) {
    next.method = Method::get;
    next.body = std::monostate{};
    // These fields describe the body that was just dropped.
    remove_fields(next.headers, kContentFields);
  } else if (const auto* streamed = std::get_if<StreamedBody>(&next.body); streamed && !streamed->reader->rewind()) {
    return std::nullopt;
  }
  const auto from = parse_url(sent.url);
  // A sent URL that does not parse counts as a change of origin, so credentials are dropped when
  // in doubt.
  if (!from || !same_origin(*from, *to)) {
    remove_fields(next.headers, kCredentialFields);
    std::vector<std::string_view> bound;
    for (const auto& field : origin_bound) bound.push_back(field.first);
    remove_fields(next.headers, bound);
  }
  return next;
}

}  // namespace tq::base::http::detail
