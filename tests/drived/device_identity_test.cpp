// What this Mac is called in a registration, and "device.json".

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "store_testing.hpp"
#include "session/device_file.hpp"
#include "session/device_name.hpp"

namespace tq::drived {
namespace {

using syncstate::testing::TempDir;

// The returned lambda owns its copy of the map, so the lookup stays usable after this call ends. A
// name missing from the map gives nullopt, while a variable set to blanks gives those blanks; the
// host name cases depend on that difference.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(HostName, CommandOutputEnvironmentAndUserCombine) {
  struct Case {
    std::optional<std::string> output;
    std::map<std::string, std::string> environment;
    std::string expected;
  };
  // For "  studio.local.local \n" the blanks and both ".local" suffixes go, leaving "studio"; the
  // blank USER adds no user, yet still keeps USERNAME from being tried. Output that is absent or
  // only white space hands over to the environment, where HOSTNAME comes before COMPUTERNAME: "
  // box " is kept untrimmed, and a blank HOSTNAME ends in "unknown-host" instead of moving on to
  // "DESK-1". In the last case the valid two-byte character survives and the stray byte FF becomes
  // the UTF-8 replacement character.
  const Case cases[] = {
      {"studio.local\n", {{"USER", "anna"}}, "studio (anna)"},
      {"  studio.local.local \n", {{"USER", " "}, {"USERNAME", "bob"}}, "studio"},
      {"studio\n", {{"USERNAME", "bob"}}, "studio (bob)"},
      {std::nullopt, {{"COMPUTERNAME", "DESK-1"}, {"USER", "anna"}}, "DESK-1 (anna)"},
      {"\n", {{"HOSTNAME", " box "}, {"COMPUTERNAME", "DESK-1"}}, " box "},
      {std::nullopt, {{"HOSTNAME", "  "}, {"COMPUTERNAME", "DESK-1"}}, "unknown-host"},
      {std::nullopt, {}, "unknown-host"},
      {"caf\xC3\xA9\xFF\n", {}, "caf\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_name_from(c.output, environment(c.environment)), c.expected) << c.output.value_or("(none)");
  }
}

TEST(OsVersion, TrimmedOutputOrTheFixedFallback) {
  EXPECT_EQ(os_version_from("14.4.1\n"), "14.4.1");
  // Output of nothing but white space counts as no output at all.
  EXPECT_EQ(os_version_from(" \n"), "macos");
  EXPECT_EQ(os_version_from(std::nullopt), "macos");
}

TEST(HostName, RunsWithoutTheMacCommands) {
  // Whatever this machine has, a registration always gets a name and a version.
  EXPECT_FALSE(host_name().empty());
  EXPECT_FALSE(os_version().empty());
}

class DeviceFileTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so it is flushed and closed by the end of the statement, before a
  // test loads the file. Opening it truncates, so each case replaces the one before.
  void write(const std::string& text) { std::ofstream(dir_.file("device.json"), std::ios::binary) << text; }
  std::string read() {
    std::ifstream file(dir_.file("device.json"), std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  TempDir dir_;
};

TEST_F(DeviceFileTest, ReadsOnlyAStringDeviceId) {
  // An empty string is still a string and comes back as an id; a number, a missing key, an array
  // or broken JSON comes back as nullopt.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"other":1,"deviceId":"dev-7"})", "dev-7"},
      {R"({"deviceId":""})", ""},
      {R"({"deviceId":7})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["dev-7"])", std::nullopt},
      {"not json", std::nullopt},
      // Nested deeper than any JSON the core reads.
      {R"({"deviceId":"dev-7","x":)" + std::string(128, '[') + std::string(128, ']') + "}", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    write(text);
    EXPECT_EQ(load_device_id(dir_.path()), expected) << text;
  }
  remove_device_file(dir_.path());
  EXPECT_EQ(load_device_id(dir_.path()), std::nullopt);
}

TEST_F(DeviceFileTest, SaveWritesCompactJsonThatLoadsBack) {
  // The quotes inside the id prove that it is escaped on the way out and unescaped on the way in.
  save_device_id(dir_.path(), "dev-\"8\"");
  EXPECT_EQ(read(), R"({"deviceId":"dev-\"8\""})");
  EXPECT_EQ(load_device_id(dir_.path()), "dev-\"8\"");
  save_device_id(dir_.path(), "dev-9");
  EXPECT_EQ(load_device_id(dir_.path()), "dev-9");
}

}  // namespace
}  // namespace tq::drived
