/*
 * Keeps the signed-in person's name and e-mail in a small JSON file in the data directory, so they
 * can be shown without asking the server. Reading treats a missing, unreadable or undecodable file
 * alike, as no identity.
 */
#include "tq/api/auth/identity_file.hpp"

#include "tq/api/auth/identity_file_json.hpp"
#include "tq/base/files.hpp"
#include "tq/base/json_writer.hpp"

namespace tq::api {

namespace {

std::filesystem::path identity_path(const std::filesystem::path& data_dir) { return data_dir / kIdentityFileName; }

// Absent text is written as an explicit null, so both keys are present in the file.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::optional<StoredIdentity> read_identity_file(const std::filesystem::path& data_dir) {
  const auto text = base::read_small_file(identity_path(data_dir));
  if (!text) return std::nullopt;
  auto identity = base::decode_json<StoredIdentity>(*text);
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

std::expected<void, std::error_code> write_identity_file(const std::filesystem::path& data_dir,
                                                         const StoredIdentity& identity) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["email"] = text_or_null(identity.email);
  object["staff_name"] = text_or_null(identity.staff_name);
  // The atomic write keeps a concurrent reader from seeing a half-written file.
  return base::write_private_file_atomically(identity_path(data_dir), base::to_compact_json(object));
}

void remove_identity_file(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  // The error_code overload does not throw on a file system error, and a file that is already gone
  // is no error.
  std::filesystem::remove(identity_path(data_dir), ignored);
}

}  // namespace tq::api
