/*
 * Keeps typed settings in JSON files: one preferences file per suite and a managed one that takes
 * precedence over it. A lookup reads the files afresh, managed first, and turns the JSON value it
 * finds back into a DefaultsValue, which the typed getters then filter or convert. A change
 * touches the preferences file alone: under a lock file it reads the current object, alters one
 * key and replaces the whole file by a rename. Nothing is cached, so another process's write shows
 * at the next lookup.
 */
#include "tq/platform/defaults_suite.hpp"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "tq/base/json_reader.hpp"
#include "tq/platform/user_folders.hpp"

namespace tq::platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Values that JSON has no type for are objects of one key naming their type.
constexpr std::string_view data_tag = "data";
constexpr std::string_view date_tag = "date";

std::string base64(const DefaultsData& bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::optional<DefaultsData> from_base64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Room for the padded size, cut back below: "aGk=" decodes to 3 bytes, one of them padding,
  // which leaves the 2 bytes of "hi".
  DefaultsData bytes(3 * (text.size() / 4));
  const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (decoded < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = 0;
  if (text.ends_with("==")) padding = 2;
  else if (text.ends_with("=")) padding = 1;
  bytes.resize(static_cast<std::size_t>(decoded) - padding);
  return bytes;
}

json encoded(const DefaultsValue& value) {
  struct Encode {
    json operator()(bool v) const { return v; }
    json operator()(std::int64_t v) const { return v; }
    // A whole number such as 2.0 is dumped with its decimal point, so it is read back as a double
    // and not as an integer.
    json operator()(double v) const { return v; }
    json operator()(const std::string& v) const { return v; }
    json operator()(const DefaultsData& v) const { return json{{data_tag, base64(v)}}; }
    json operator()(Date v) const { return json{{date_tag, time_interval_since_reference_date(v)}}; }
  };
  return std::visit(Encode{}, value);
}

// Reverses encoded(). Null, arrays, objects with more than one key and tagged objects whose
// content does not fit their tag give none.
std::optional<DefaultsValue> decoded(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  if (const auto data = value.find(data_tag); data != value.end() && data->is_string()) {
    auto bytes = from_base64(data->get<std::string>());
    if (bytes) return std::move(*bytes);
  }
  if (const auto date = value.find(date_tag); date != value.end() && date->is_number()) {
    return date_with_time_interval_since_reference_date(date->get<double>());
  }
  return std::nullopt;
}

// The file's object; an empty one when the file is missing or holds anything else.
json read_values(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return json::object();
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto values = base::parse_json(text, base::kLastValueWinsEverywhere);
  if (!values || !values->is_object()) return json::object();
  return std::move(*values);
}

bool write_values(const fs::path& file, const json& values) {
  // The new content is written beside the file and renamed over it. Readers take no lock, so this
  // is what lets them see either the old object or the new one, never half of it.
  const auto temporary = fs::path(file).concat(".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << values.dump();
    // Flushing before the rename brings a write error to light while the old file is still in
    // place.
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(temporary, file, error);
  return !error;
}

// Holds the suite's lock file for one read-modify-write, so that two processes writing at
// once do not lose each other's keys.
class WriteLock {
 public:
  explicit WriteLock(const fs::path& file) {
    // The lock needs a file of its own: each write replaces the preferences file by a rename, so a
    // lock on that file would stay with the old one and not stop a writer that opens the new one.
    const auto lock_path = fs::path(file).concat(".lock");
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(std::exchange(fd_, -1));
        return;
      }
    }
  }
  ~WriteLock() {
    // Closing the descriptor releases the lock; the lock file itself stays for the next writer.
    if (fd_ >= 0) ::close(fd_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

template <class Change>
bool change_values(const fs::path& file, Change change) {
  std::error_code error;
  // The error is not looked at here: without the folder the lock file cannot be opened, and the
  // change fails there.
  fs::create_directories(file.parent_path(), error);
  WriteLock lock(file);
  if (!lock.held()) return false;
  // Read only once the lock is held; an object read earlier could lack a key that another process
  // has just written, and writing it back would drop that key.
  auto values = read_values(file);
  change(values);
  return write_values(file, values);
}

DefaultsSuite suite_in(const fs::path& data_folder, std::string_view suite_name) {
  const auto file_name = std::string(suite_name) + ".json";
  return DefaultsSuite(data_folder / "preferences" / file_name, data_folder / "managed-preferences" / file_name);
}

}  // namespace

std::optional<DefaultsSuite> DefaultsSuite::with_suite_name(std::string_view suite_name) {
  const auto data = user_data_folder();
  if (!data || suite_name.empty()) return std::nullopt;
  return suite_in(*data, suite_name);
}

DefaultsSuite DefaultsSuite::standard_defaults() {
  auto data = user_data_folder();
  // Without a user data folder the files go beneath the temporary folder, so standard defaults
  // exist in either case, unlike a named suite.
  return suite_in(data ? *data : fs::temp_directory_path(), program_invocation_short_name);
}

DefaultsSuite::DefaultsSuite(fs::path preferences_file, fs::path managed_file)
    : preferences_file_(std::move(preferences_file)), managed_file_(std::move(managed_file)) {}

std::optional<DefaultsValue> DefaultsSuite::object_for_key(std::string_view key) const {
  for (const auto& file : {managed_file_, preferences_file_}) {
    const auto values = read_values(file);
    // The first file that holds the key decides: a managed value that cannot be decoded gives none
    // and does not fall back to the preferences.
    if (const auto found = values.find(key); found != values.end()) return decoded(*found);
  }
  return std::nullopt;
}

std::optional<std::string> DefaultsSuite::string_for_key(std::string_view key) const {
  auto value = object_for_key(key);
  // No conversion between types: a stored integer 5 gives none here, not "5". The data and date
  // getters work the same way.
  if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  return std::get<std::string>(std::move(*value));
}

std::optional<DefaultsData> DefaultsSuite::data_for_key(std::string_view key) const {
  auto value = object_for_key(key);
  if (!value || !std::holds_alternative<DefaultsData>(*value)) return std::nullopt;
  return std::get<DefaultsData>(std::move(*value));
}

std::optional<Date> DefaultsSuite::date_for_key(std::string_view key) const {
  auto value = object_for_key(key);
  if (!value || !std::holds_alternative<Date>(*value)) return std::nullopt;
  return std::get<Date>(*value);
}

bool DefaultsSuite::bool_for_key(std::string_view key) const {
  const auto value = object_for_key(key);
  if (!value) return false;
  if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
  if (const auto* integer = std::get_if<std::int64_t>(&*value)) return *integer != 0;
  if (const auto* real = std::get_if<double>(&*value)) return *real != 0;
  if (const auto* text = std::get_if<std::string>(&*value)) {
    // The comparison is exact, so "Yes" and "TRUE" count as false, as do data and date values.
    return *text == "YES" || *text == "yes" || *text == "true" || *text == "1";
  }
  return false;
}

bool DefaultsSuite::object_is_forced_for_key(std::string_view key) const {
  // Presence in the managed file is enough, whatever the value is and whether or not it can be
  // decoded.
  return read_values(managed_file_).contains(key);
}

bool DefaultsSuite::set_object(std::string_view key, DefaultsValue value) const {
  return change_values(preferences_file_, [&](json& values) { values[std::string(key)] = encoded(value); });
}

bool DefaultsSuite::remove_object_for_key(std::string_view key) const {
  // Erasing a key that is not there changes nothing, yet the file is still rewritten and the call
  // succeeds.
  return change_values(preferences_file_, [&](json& values) { values.erase(std::string(key)); });
}

}  // namespace tq::platform
