#include "quarantine_check.hpp"

#include <array>
#include <stdexcept>
#include <utility>

namespace tq::testing {
namespace {

constexpr std::size_t kLongestFieldValue = 64 * 1024;

std::string hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xf];
  }
  return text;
}

}  // namespace

QuarantineCheck::QuarantineCheck(std::string upload_id, std::string boundary, std::map<std::string, std::string> fields,
                                 std::function<void(std::uint64_t)> on_file_bytes, bool keep_bytes)
    : fields_(std::move(fields)),
      next_field_(fields_.begin()),
      on_file_bytes_(std::move(on_file_bytes)),
      reader_(std::move(boundary), *this),
      digest_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("quarantine check: no SHA-256");
  }
  receipt_.upload_id = std::move(upload_id);
  if (keep_bytes) receipt_.bytes.emplace();
}

void QuarantineCheck::begin_part(const FormDataReader::PartHead& head) {
  if (refusal_) return;
  if (part_ == Part::after_file) return refuse("part \"" + head.name + "\" follows the file part");
  if (head.name == "file") {
    if (next_field_ != fields_.end()) return refuse("the file part came before field \"" + next_field_->first + "\"");
    if (!head.file_name) return refuse("the file part has no filename");
    receipt_.file_name = *head.file_name;
    receipt_.content_type = head.content_type.value_or("");
    part_ = Part::file;
    return;
  }
  if (next_field_ == fields_.end()) return refuse("field \"" + head.name + "\" is not a presigned field");
  if (head.name != next_field_->first) {
    return refuse("field \"" + head.name + "\" came where \"" + next_field_->first + "\" was due");
  }
  receipt_.field_names.push_back(head.name);
  value_.clear();
  part_ = Part::field;
}

void QuarantineCheck::part_bytes(std::string_view bytes) {
  if (refusal_) return;
  if (part_ == Part::field) {
    if (value_.size() + bytes.size() > kLongestFieldValue) return refuse("a field value is too long");
    value_.append(bytes);
    return;
  }
  EVP_DigestUpdate(digest_.get(), bytes.data(), bytes.size());
  receipt_.size += bytes.size();
  if (receipt_.bytes) receipt_.bytes->append(bytes);
  on_file_bytes_(receipt_.size);
}

void QuarantineCheck::end_part() {
  if (refusal_) return;
  if (part_ == Part::file) {
    part_ = Part::after_file;
    return;
  }
  if (value_ != next_field_->second) return refuse("field \"" + next_field_->first + "\" does not carry its presigned value");
  ++next_field_;
  part_ = Part::none;
}

std::pair<std::optional<QuarantineReceipt>, std::string> QuarantineCheck::finish() {
  reader_.finish();
  if (reader_.error()) refuse("malformed form: " + *reader_.error());
  if (!refusal_ && part_ != Part::after_file) refuse("the form has no file part");
  if (refusal_) return {std::nullopt, *refusal_};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest_.get(), digest.data(), &size);
  receipt_.sha256 = hex(digest.data(), size);
  return {std::move(receipt_), {}};
}

void QuarantineCheck::refuse(std::string what) {
  if (!refusal_) refusal_ = std::move(what);
}

}  // namespace tq::testing
