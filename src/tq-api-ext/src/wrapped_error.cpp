/*
 * Keeps an error message with the chain of its causes, each link owning the next, so a copy
 * duplicates the whole chain.
 */
#include "tq/api/wrapped_error.hpp"

namespace tq::api {

WrappedError::WrappedError(std::string message) : message_(std::move(message)) {}

WrappedError::WrappedError(std::string message, WrappedError source)
    : message_(std::move(message)), source_(std::make_unique<WrappedError>(std::move(source))) {}

WrappedError WrappedError::from_exception(const std::exception& error) {
  try {
    // Throws only when the error carries a nested one; the handler below then converts that cause,
    // and recursively its own.
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    return WrappedError(error.what(), from_exception(cause));
  } catch (...) {
    // A cause without a text of its own has nothing to contribute to the chain.
  }
  return WrappedError(error.what());
}

WrappedError::WrappedError(const WrappedError& other)
    : message_(other.message_),
      source_(other.source_ ? std::make_unique<WrappedError>(*other.source_) : nullptr) {}

WrappedError& WrappedError::operator=(const WrappedError& other) {
  // The deep copy is complete before this object changes, so a failed allocation leaves it as it
  // was.
  if (this != &other) *this = WrappedError(other);
  return *this;
}

bool operator==(const WrappedError& left, const WrappedError& right) {
  if (left.message_ != right.message_) return false;
  // Past this line both sources exist; chains of different length are unequal.
  if (!left.source_ || !right.source_) return !left.source_ && !right.source_;
  return *left.source_ == *right.source_;
}

}  // namespace tq::api
