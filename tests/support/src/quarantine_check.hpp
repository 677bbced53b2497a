#pragma once

// Checks one quarantine post as its body arrives, the way the service's storage judges a
// presigned form: exactly the presigned fields as text parts, in ascending byte order of their
// names and with their values, then the part "file", then the end of the form.

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tq/testing/fake_documents.hpp>
#include <tq/testing/form_data_reader.hpp>

namespace tq::testing {

class QuarantineCheck final : private FormDataReader::Visitor {
 public:
  // `on_file_bytes` is called with the file bytes counted so far after each piece of them.
  // With `keep_bytes`, the receipt holds the file bytes as well.
  QuarantineCheck(std::string upload_id, std::string boundary, std::map<std::string, std::string> fields,
                  std::function<void(std::uint64_t received)> on_file_bytes, bool keep_bytes);

  void feed(std::string_view piece) { reader_.feed(piece); }

  // Once the body ended: what quarantine keeps, or the text of what was wrong.
  std::pair<std::optional<QuarantineReceipt>, std::string> finish();

 private:
  void begin_part(const FormDataReader::PartHead& head) override;
  void part_bytes(std::string_view bytes) override;
  void end_part() override;
  void refuse(std::string what);

  std::map<std::string, std::string> fields_;
  std::map<std::string, std::string>::const_iterator next_field_;
  std::function<void(std::uint64_t)> on_file_bytes_;
  FormDataReader reader_;
  QuarantineReceipt receipt_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest_;
  enum class Part { none, field, file, after_file } part_ = Part::none;
  std::string value_;  // of the field being read
  std::optional<std::string> refusal_;
};

}  // namespace tq::testing
