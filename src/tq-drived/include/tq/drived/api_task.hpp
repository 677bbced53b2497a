#pragma once

// What a service's operation answers: its value, or the ApiError that ended it.

#include <expected>

#include "tq/api/api_error.hpp"
#include "tq/base/asio.hpp"

namespace tq::drived {

template <class T>
using ApiTask = Task<std::expected<T, api::ApiError>>;

}  // namespace tq::drived
