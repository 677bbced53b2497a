/*
 * Gathers a request piece by piece and checks it once, in build(). The setters work on an lvalue
 * and return it for chaining, while build() needs an rvalue because it moves the request out.
 * Setting a body again replaces the earlier one, whether it was held in memory or streamed.
 */
#include "tq/base/http/request_builder.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "tq/base/json_writer.hpp"

namespace tq::base::http {

namespace {

// Erases all fields of that name before appending, so one is left, at the end of the list.
void replace_header(Headers& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& field) { return same_header_name(field.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

RequestBuilder::RequestBuilder(std::shared_ptr<const Client> client, Method method, std::string url)
    : client_(std::move(client)) {
  request_.method = method;
  request_.url = std::move(url);
}

// Appends without looking for the name, so repeated fields are all kept.
RequestBuilder& RequestBuilder::header(std::string name, std::string value) & {
  request_.headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

RequestBuilder& RequestBuilder::body(std::string bytes, std::string content_type) & {
  request_.body = std::move(bytes);
  replace_header(request_.headers, "Content-Type", std::move(content_type));
  return *this;
}

RequestBuilder& RequestBuilder::json(const nlohmann::json& value) & {
  return body(to_compact_json(value), "application/json");
}

// Separate from the overload above because ordered_json keeps keys in insertion order, while json
// sorts them.
RequestBuilder& RequestBuilder::json(const nlohmann::ordered_json& value) & {
  return body(to_compact_json(value), "application/json");
}

RequestBuilder& RequestBuilder::stream(StreamedBody streamed, std::string content_type) & {
  request_.body = std::move(streamed);
  replace_header(request_.headers, "Content-Type", std::move(content_type));
  return *this;
}

// Sets both together: a second call also replaces the earlier head check.
RequestBuilder& RequestBuilder::sink(ResponseSink sink, ResponseHeadCheck head) & {
  request_.sink = std::move(sink);
  request_.sink_head = std::move(head);
  return *this;
}

RequestBuilder& RequestBuilder::low_speed_limit(LowSpeedLimit limit) & {
  request_.low_speed_limit = limit;
  return *this;
}

std::expected<Request, Failure> RequestBuilder::build() && {
  // On failure the request stays in the builder, since the move comes after the check.
  if (auto failure = check_request(request_)) return std::unexpected(std::move(*failure));
  return std::move(request_);
}

}  // namespace tq::base::http
