#pragma once

#include <expected>
#include <optional>

#include "tq/base/http/failure.hpp"
#include "tq/base/http/request.hpp"
#include "tq/base/http/response.hpp"

namespace tq::base::http::detail {

// The request that follows `response` to `sent`, or none when the response is to be handed
// back as it is (not a redirect, no Location, a body that cannot be sent again). A redirect
// to a URL that does not parse or is not https fails. On a change of origin the new request
// loses Authorization and every field named in `origin_bound`; 303 (and 301 or 302 after a
// POST) turns the request into a GET without body.
std::expected<std::optional<Request>, Failure> follow_redirect(const Request& sent, const Response& response,
                                                              const Headers& origin_bound);

}  // namespace tq::base::http::detail
