#pragma once

// "device.json" in the data folder: the registered device id, shared by every process of the
// Mac that uses the same data folder. Only the core allowed to register writes it.

#include <filesystem>
#include <optional>
#include <string>

namespace tq::drived {

// The string "deviceId" of the JSON object in the file (other keys ignored; the empty string
// counts). A missing or unreadable file, text that is not JSON, a missing key or a value that
// is not a string give none.
std::optional<std::string> load_device_id(const std::filesystem::path& data_dir);

// Replaces the file with {"deviceId": id}, compact, through a temporary file renamed into place
// so that a reader in the other process never sees half of it. A failure is ignored: the id
// stays in force in this process.
void save_device_id(const std::filesystem::path& data_dir, const std::string& id);

// Removes the file; a failure is ignored.
void remove_device_file(const std::filesystem::path& data_dir);

}  // namespace tq::drived
