#pragma once

// Assembles a Request for one Client step by step; `build` checks the result, so that callers
// chain without checking each step.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tq/base/http/body.hpp"
#include "tq/base/http/failure.hpp"
#include "tq/base/http/request.hpp"

namespace tq::base::http {

class Client;

class RequestBuilder {
 public:
  RequestBuilder(std::shared_ptr<const Client> client, Method method, std::string url);

  RequestBuilder& header(std::string name, std::string value) &;
  RequestBuilder&& header(std::string name, std::string value) && { return std::move(header(std::move(name), std::move(value))); }

  // The body as given, with its Content-Type.
  RequestBuilder& body(std::string bytes, std::string content_type) &;
  RequestBuilder&& body(std::string bytes, std::string content_type) && { return std::move(body(std::move(bytes), std::move(content_type))); }

  // Compact JSON, "application/json".
  RequestBuilder& json(const nlohmann::json& value) &;
  RequestBuilder&& json(const nlohmann::json& value) && { return std::move(json(value)); }
  RequestBuilder& json(const nlohmann::ordered_json& value) &;
  RequestBuilder&& json(const nlohmann::ordered_json& value) && { return std::move(json(value)); }

  RequestBuilder& stream(StreamedBody streamed, std::string content_type) &;
  RequestBuilder&& stream(StreamedBody streamed, std::string content_type) && { return std::move(stream(std::move(streamed), std::move(content_type))); }

  RequestBuilder& sink(ResponseSink sink, ResponseHeadCheck head = {}) &;
  RequestBuilder&& sink(ResponseSink sink, ResponseHeadCheck head = {}) && {
    return std::move(this->sink(std::move(sink), std::move(head)));
  }

  RequestBuilder& low_speed_limit(LowSpeedLimit limit) &;
  RequestBuilder&& low_speed_limit(LowSpeedLimit limit) && { return std::move(low_speed_limit(limit)); }

  const std::shared_ptr<const Client>& client() const { return client_; }
  const Request& pending() const { return request_; }

  // The finished request, or invalid_request when the URL does not parse as an absolute URL
  // or a header name or value is not one the client may send.
  std::expected<Request, Failure> build() &&;

 private:
  std::shared_ptr<const Client> client_;
  Request request_;
};

}  // namespace tq::base::http
