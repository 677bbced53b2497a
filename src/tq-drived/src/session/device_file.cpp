/*
 * Keeps one device id in a small JSON file. Failures to read come back as no id, and failures to
 * write or remove are dropped, so callers have no error path to handle.
 */
#include "session/device_file.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "tq/base/files.hpp"
#include "tq/base/json_reader.hpp"
#include "tq/base/json_writer.hpp"

namespace tq::drived {

namespace {

std::filesystem::path device_file(const std::filesystem::path& data_dir) { return data_dir / "device.json"; }

}  // namespace

std::optional<std::string> load_device_id(const std::filesystem::path& data_dir) {
  const auto text = base::read_small_file(device_file(data_dir));
  if (!text) return std::nullopt;
  // With a repeated key the last value counts: {"deviceId":"a","deviceId":"b"} gives b.
  const auto value = base::parse_json(*text, base::kLastValueWinsEverywhere);
  // Valid JSON of another shape, such as [] or 5, counts as no id.
  if (!value || !value->is_object()) return std::nullopt;
  const auto id = value->find("deviceId");
  if (id == value->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

void save_device_id(const std::filesystem::path& data_dir, const std::string& id) {
  nlohmann::json object;
  object["deviceId"] = id;
  // Not written: this process goes on with the id; the other reads what the file holds.
  static_cast<void>(base::write_private_file_atomically(device_file(data_dir), base::to_compact_json(object)));
}

void remove_device_file(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  // The overload with an error code reports a failure there instead of throwing; a file already
  // absent is not even an error.
  std::filesystem::remove(device_file(data_dir), ignored);
}

}  // namespace tq::drived
