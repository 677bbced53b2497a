/*
 * Produces a multipart/form-data body piece by piece, so that the file is never held whole in
 * memory. open() checks the content type, opens the source and composes everything that precedes
 * the file's bytes; next_piece() then hands out that head, the file's chunks and the closing
 * boundary in turn. rewind() makes the same form ready to be sent again. The RunningDigest shared
 * with the file stream covers only the file's bytes, not the form around them.
 */
#include "tq/api/documents/quarantine_form.hpp"

#include <utility>

#include "tq/api/documents/upload_file_name.hpp"
#include "tq/base/encoding.hpp"
#include "tq/base/http/headers.hpp"
#include "tq/base/random.hpp"

namespace tq::api {

namespace {

constexpr std::string_view kFallbackFileName = "upload";
constexpr std::string_view kFallbackContentType = "application/octet-stream";

// A name inside a Content-Disposition quoted string: the form encoding of HTML escapes the
// three bytes that could end the string or the header line.
std::string quoted_name(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') {
      quoted += "%22";
    } else if (c == '\r') {
      quoted += "%0D";
    } else if (c == '\n') {
      quoted += "%0A";
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

// The value is written unescaped, so the part stays intact only because the boundary does not
// occur in it.
std::string text_part(std::string_view boundary, std::string_view name, std::string_view value) {
  std::string part = "--";
  part += boundary;
  part += "\r\nContent-Disposition: form-data; name=" + quoted_name(name) + "\r\n\r\n";
  part += value;
  part += "\r\n";
  return part;
}

// content_type goes into the header line as it is; open() has to validate it first.
std::string file_part_head(std::string_view boundary, std::string_view file_name, std::string_view content_type) {
  std::string head = "--";
  head += boundary;
  head += "\r\nContent-Disposition: form-data; name=\"file\"; filename=" + quoted_name(file_name) + "\r\n";
  head += "Content-Type: ";
  head += content_type;
  head += "\r\n\r\n";
  return head;
}

// 128 random bits: no field value or file will hold it by chance.
std::string fresh_boundary() { return "tq-form-" + base::hex_encode(base::random_bytes(16)); }

}  // namespace

// With boundary "B" the header announces "B", each part opens with "--B" and the tail closes with
// "--B--". The tail's leading line break ends the file part and is not part of the file.
QuarantineForm::QuarantineForm(std::string boundary, std::string head, QuarantineBodyStream file,
                               std::shared_ptr<RunningDigest> digest)
    : content_type_("multipart/form-data; boundary=" + boundary),
      head_(std::move(head)),
      tail_("\r\n--" + boundary + "--\r\n"),
      file_(std::move(file)),
      digest_(std::move(digest)) {}

std::expected<QuarantineForm, ApiError> QuarantineForm::open(const PresignedPost& target,
                                                             const std::filesystem::path& source,
                                                             const std::filesystem::path& named_after) {
  auto found_type = target.fields.find("Content-Type");
  std::string_view content_type = found_type == target.fields.end() ? kFallbackContentType : found_type->second;
  if (!base::http::is_valid_media_type(content_type)) {
    return std::unexpected(ApiError::io("the quarantine form's Content-Type field is not a valid media type"));
  }
  auto digest = std::make_shared<RunningDigest>();
  // The stream gets a copy of the pointer, so the form and the stream share one digest.
  auto file = QuarantineBodyStream::open(source, digest);
  if (!file) return std::unexpected(std::move(file.error()));

  auto boundary = fresh_boundary();
  std::string head;
  // Fields come before the file part, as presigned POST uploads expect: S3 ignores fields that
  // follow the file.
  for (const auto& [name, value] : target.fields) head += text_part(boundary, name, value);
  const auto file_name = upload_file_name(named_after);
  head += file_part_head(boundary, file_name ? *file_name : kFallbackFileName, content_type);
  return QuarantineForm(std::move(boundary), std::move(head), std::move(*file), std::move(digest));
}

std::expected<std::optional<std::string>, ApiError> QuarantineForm::next_piece() {
  switch (stage_) {
    case Stage::head:
      stage_ = Stage::file;
      return head_;
    case Stage::file: {
      auto chunk = file_.next_chunk();
      // Two layers are tested: the read succeeded, and it gave a chunk. The stage stays at file
      // until one of them fails.
      if (chunk && *chunk) return chunk;
      stage_ = Stage::done;
      // A read error is reported once; later calls answer the empty optional until rewind(), so a
      // caller must stop at the error and not take that end for a complete body.
      if (!chunk) return chunk;
      return tail_;
    }
    case Stage::done:
      break;
  }
  return std::nullopt;
}

std::expected<void, ApiError> QuarantineForm::rewind() {
  auto rewound = file_.rewind();
  // The head is due again only if the file really went back to its start.
  if (rewound) stage_ = Stage::head;
  return rewound;
}

}  // namespace tq::api
