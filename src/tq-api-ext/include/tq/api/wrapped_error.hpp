#pragma once

// An error from outside the API layer carried as a value: its own text and the chain of errors
// that caused it. Each link owns the next, so a copy is a deep copy and no two errors ever
// share state; moving only moves pointers.

#include <exception>
#include <memory>
#include <string>

namespace tq::api {

class WrappedError {
 public:
  explicit WrappedError(std::string message);
  WrappedError(std::string message, WrappedError source);

  // The exception's text, with the exceptions nested in it (std::throw_with_nested) as its
  // chain of sources. A nested exception that is not a std::exception ends the chain.
  static WrappedError from_exception(const std::exception& error);

  WrappedError(const WrappedError& other);
  WrappedError& operator=(const WrappedError& other);
  WrappedError(WrappedError&&) noexcept = default;
  WrappedError& operator=(WrappedError&&) noexcept = default;
  ~WrappedError() = default;

  // This error's own text, without its causes.
  const std::string& message() const { return message_; }
  // The error that caused this one; null at the end of the chain.
  const WrappedError* source() const { return source_.get(); }

  friend bool operator==(const WrappedError& left, const WrappedError& right);

 private:
  std::string message_;
  std::unique_ptr<WrappedError> source_;
};

}  // namespace tq::api
