/*
 * Names the methods as they go on the wire and checks a request before it is sent. The check stops
 * at the first problem, URL first and then headers in order.
 */
#include "tq/base/http/request.hpp"

#include "url.hpp"

namespace tq::base::http {

std::string_view method_name(Method method) {
  switch (method) {
    case Method::get: return "GET";
    case Method::head: return "HEAD";
    case Method::post: return "POST";
    case Method::put: return "PUT";
    case Method::patch: return "PATCH";
    case Method::del: return "DELETE";
    case Method::options: return "OPTIONS";
  }
  // Reached only by a value outside the enumerators.
  return "GET";
}

std::optional<Failure> check_request(const Request& request) {
  if (!detail::parse_url(request.url)) {
    return Failure{Failure::Kind::invalid_request, "the request URL does not parse as an absolute URL"};
  }
  for (const auto& [name, value] : request.headers) {
    // The name is checked before the value, so the message below quotes only a name made of token
    // characters.
    if (!is_valid_header_name(name)) {
      return Failure{Failure::Kind::invalid_request, "invalid header name"};
    }
    // The value is left out: it may be a credential.
    if (!is_valid_header_value(value)) {
      return Failure{Failure::Kind::invalid_request, "invalid value for header " + name};
    }
  }
  return std::nullopt;
}

}  // namespace tq::base::http
