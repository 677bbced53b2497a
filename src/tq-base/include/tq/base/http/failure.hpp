#pragma once

#include <string>

namespace tq::base::http {

// Why an exchange produced no usable response, with the HTTP library's own text.
struct Failure {
  enum class Kind {
    // The request could not be formed: a URL that does not parse, a header the client refuses.
    invalid_request,
    // A URL whose scheme is not https; nothing was sent.
    refused_scheme,
    // Could not reach the server: name resolution, TCP connect, proxy, TLS handshake.
    connect,
    // The connection failed while the request was sent or before the response ended.
    send,
    // No byte moved for longer than the read time-out, or the connect time-out passed.
    timeout,
    // The transfer stayed below the request's low-speed limit for the limit's whole period.
    too_slow,
    // A redirect that may not be followed: too many, or to a scheme other than https.
    redirect,
    // The request body could not be read, or the response body could not be stored: the sink
    // (or its head check) refused it, or a reply read whole passed the client's limit.
    body,
    other,
  };

  Kind kind = Kind::other;
  std::string text;

  friend bool operator==(const Failure&, const Failure&) = default;
};

}  // namespace tq::base::http
