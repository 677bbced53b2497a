#pragma once

// Reads a multipart/form-data body piece by piece as it arrives, holding no more of it than a
// part's headers and a boundary's length, and hands each part's head and bytes to a visitor.
// Strict about the framing a client must get right: the body starts with the first boundary
// (no preamble), every part has a Content-Disposition of form-data with a name, and the body
// ends with the closing boundary (an optional CRLF after it, nothing else).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tq::testing {

class FormDataReader {
 public:
  struct PartHead {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
  };

  class Visitor {
   public:
    virtual ~Visitor() = default;
    virtual void begin_part(const PartHead& head) = 0;
    // Some of the current part's bytes, in order.
    virtual void part_bytes(std::string_view bytes) = 0;
    virtual void end_part() = 0;
  };

  // `boundary` as in the Content-Type's parameter, without the leading "--".
  FormDataReader(std::string boundary, Visitor& visitor);

  // The boundary parameter of a "multipart/form-data" Content-Type; none for another type.
  static std::optional<std::string> boundary_of(std::string_view content_type);

  // Reads the next piece. After the first malformation it reads nothing more.
  void feed(std::string_view piece);
  // Call when the body ended: a body cut short is a malformation too.
  void finish();

  // What was malformed, if anything.
  const std::optional<std::string>& error() const { return error_; }

 private:
  enum class State { first_boundary, headers, body, after_boundary, closed };

  // Each answers false when it needs more bytes.
  bool read_first_boundary();
  bool read_headers();
  bool read_body();
  bool read_after_boundary();
  bool read_closed();
  void fail(std::string what);

  std::string delimiter_;  // "\r\n--" + boundary
  Visitor& visitor_;
  State state_ = State::first_boundary;
  std::string pending_;  // bytes not taken yet
  std::optional<std::string> error_;
};

}  // namespace tq::testing
