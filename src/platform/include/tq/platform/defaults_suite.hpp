#pragma once

// A defaults suite, the stand-in for NSUserDefaults: typed values by key that processes of one
// user share, plus the values an administrator forces through managed configuration.
//
// A suite is two JSON files in the user data folder: "preferences/<suite>.json", which the
// processes write, and "managed-preferences/<suite>.json", which only an administrator writes.
// A key the managed file holds is forced: its managed value is the one read, whatever the
// processes wrote. Every read reads the files afresh, so a value another process wrote is seen
// at once; a write replaces the processes' file under an advisory lock. Any thread may call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tq/platform/date.hpp"

namespace tq::platform {

using DefaultsData = std::vector<std::uint8_t>;
using DefaultsValue = std::variant<bool, std::int64_t, double, std::string, DefaultsData, Date>;

class DefaultsSuite {
 public:
  // The suite shared by the processes of an app group, named by the group's identifier; none
  // when there is no user data folder to keep it in.
  static std::optional<DefaultsSuite> with_suite_name(std::string_view suite_name);
  // The process's own defaults, named after the program.
  static DefaultsSuite standard_defaults();

  DefaultsSuite(std::filesystem::path preferences_file, std::filesystem::path managed_file);

  // None when the key has no value, or the files cannot be read.
  std::optional<DefaultsValue> object_for_key(std::string_view key) const;
  // The value when it is of the asked type; none otherwise.
  std::optional<std::string> string_for_key(std::string_view key) const;
  std::optional<DefaultsData> data_for_key(std::string_view key) const;
  std::optional<Date> date_for_key(std::string_view key) const;
  // NSUserDefaults' reading: a boolean as it is, a number when it is not zero, the texts "YES",
  // "yes", "true" and "1"; false for anything else and when absent.
  bool bool_for_key(std::string_view key) const;
  bool object_is_forced_for_key(std::string_view key) const;

  // Both answer false when the file could not be written.
  bool set_object(std::string_view key, DefaultsValue value) const;
  bool remove_object_for_key(std::string_view key) const;

 private:
  std::filesystem::path preferences_file_;
  std::filesystem::path managed_file_;
};

}  // namespace tq::platform
