#pragma once

// Problem bodies of the firm's API: a JSON object whose "code" names the condition and whose
// "title", "detail" or "message" carries the words to show. A body that is not exactly one
// JSON object (not JSON, text after the value, a key given twice) has neither.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tq/api/api_error.hpp"

namespace tq::api {

// The "code" string as given (an empty code stays empty).
std::optional<std::string> problem_code(std::string_view body);

// The first of "title", "detail" and "message" that is a string and not blank, trimmed of
// white space.
std::optional<std::string> problem_words(std::string_view body);
// The same of "title" alone.
std::optional<std::string> problem_title(std::string_view body);

// 401 with the code "device_revoked": the service revoked this Mac.
bool is_device_revoked(std::uint16_t status, std::string_view body);
// 401 with the code "device_required": the request needs a registered device.
bool is_device_required(std::uint16_t status, std::string_view body);
// 404 with the code "device_unknown": the service does not know the device id sent.
bool is_device_unknown(std::uint16_t status, std::string_view body);
// The same for the Http error a call ended with.
bool is_device_unknown(const ApiError& error);

}  // namespace tq::api
