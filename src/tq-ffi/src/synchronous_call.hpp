#pragma once

// The frame every synchronous exported method runs in: a fault inside it never unwinds into
// the host. A method that answers a Result answers the fault as a failure with its text; one
// that cannot fail answers its default value.

#include <exception>
#include <type_traits>
#include <utility>

#include "tq/error.hpp"

namespace tq::detail {

template <class Body>
auto result_or_fault(Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& fault) {
    return std::unexpected(FfiError::failed(fault.what()));
  } catch (...) {
    return std::unexpected(FfiError::failed("Unknown panic!"));
  }
}

template <class Body>
auto value_or_default(Body body) -> decltype(body()) {
  using Value = decltype(body());
  try {
    return body();
  } catch (...) {
    if constexpr (!std::is_void_v<Value>) return Value{};
  }
}

}  // namespace tq::detail
