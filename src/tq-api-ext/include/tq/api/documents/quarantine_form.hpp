#pragma once

// The multipart/form-data body of one quarantine upload attempt: each presigned field as a
// text part, in ascending byte order of their names, then the part "file" streamed from the
// source file. The body is produced piece by piece as it is sent, and its length is known
// before the first byte goes out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tq/api/api_error.hpp"
#include "tq/api/documents/quarantine_body.hpp"
#include "tq/api/documents/upload_create_response.hpp"

namespace tq::api {

class QuarantineForm {
 public:
  // Opens `source` for one attempt. The file part is named upload_file_name(`named_after`)
  // ("upload" when that has none; the sender passes `source` itself) and typed with the
  // presigned "Content-Type" field, else "application/octet-stream". ApiError::Io when the
  // file cannot be opened or the presigned content type could not stand in a header.
  static std::expected<QuarantineForm, ApiError> open(const PresignedPost& target,
                                                      const std::filesystem::path& source,
                                                      const std::filesystem::path& named_after);

  // "multipart/form-data; boundary=...", for the request's Content-Type.
  const std::string& content_type() const { return content_type_; }
  // The whole body's size, for Content-Length.
  std::uint64_t content_length() const { return head_.size() + file_.length() + tail_.size(); }
  // The source file's length when this attempt opened it: what the file part carries.
  std::uint64_t file_length() const { return file_.length(); }
  // Shared with the sender: the digest and count of the file bytes sent so far.
  const std::shared_ptr<RunningDigest>& digest() const { return digest_; }

  // The next piece of the body; none after the last. An error of the file (see
  // QuarantineBodyStream::next_chunk) ends the body. One thread at a time.
  std::expected<std::optional<std::string>, ApiError> next_piece();
  // Starts the body over at its first piece, file and digest with it (see
  // QuarantineBodyStream::rewind).
  std::expected<void, ApiError> rewind();

 private:
  enum class Stage { head, file, done };

  QuarantineForm(std::string boundary, std::string head, QuarantineBodyStream file,
                 std::shared_ptr<RunningDigest> digest);

  std::string content_type_;
  std::string head_;  // the text parts and the file part's headers
  std::string tail_;  // the end of the file part and the closing boundary
  QuarantineBodyStream file_;
  std::shared_ptr<RunningDigest> digest_;
  Stage stage_ = Stage::head;
};

}  // namespace tq::api
