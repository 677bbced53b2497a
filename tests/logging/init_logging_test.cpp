// init_logging as a host calls it, one child process per case: the filter, the line format,
// colour, the fallback to standard error, the once-only set-up and arming crash reporting.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "scenario_process.hpp"
#include <tq/testing/temp_folder.hpp>

namespace tq::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Both texts are searched for in the log, so they have to match the logged wording exactly.
constexpr const char* kArmed = "tq-core crash reporting armed";
constexpr const char* kUnusableDsn =
    "WARN tq_drived::telemetry: crash reporting stays off: the configured DSN is not a usable "
    "https DSN";

// The variables these tests steer, cleared unless a case sets them.
EnvironmentChanges with(EnvironmentChanges changes) {
  for (const char* name : {"SPDLOG_LEVEL", "NO_COLOR", "TQ_SENTRY_DSN", "SENTRY_DSN"}) {
    // try_emplace leaves a variable alone when the case has set it, so only those not mentioned
    // are cleared. Without this, a NO_COLOR in the developer's shell would change the results.
    changes.try_emplace(name, std::nullopt);
  }
  return changes;
}

// The names come in no particular order, so a caller that takes the first one has to check that
// there is just one. The folder must exist, or the iterator throws.
std::vector<std::string> log_file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Joins the files of the folder, because a run that crosses midnight UTC can spread its lines over
// two of them.
std::string log_text(const fs::path& folder) {
  std::string text;
  for (const auto& name : log_file_names(folder)) text += read_file(folder / name);
  return text;
}

// system_clock counts in UTC, so flooring to days gives the UTC date whatever the local time zone.
// The text, such as 2024-03-09, takes ten characters and a terminating zero.
std::string utc_date_now() {
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  std::chrono::year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// Each run is a fresh child process, since logging is set up once per process. run() also expects
// exit code 0, so a scenario that fails shows its standard error right there.
class InitLogging : public ::testing::Test {
 protected:
  ScenarioOutcome run(const std::vector<std::string>& arguments, EnvironmentChanges changes = {}) {
    auto outcome = run_scenario(arguments, with(std::move(changes)), temp_.path());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    return outcome;
  }
  ScenarioOutcome run_events(EnvironmentChanges changes = {}) {
    return run({"events", logs_.string()}, std::move(changes));
  }

  TempFolder temp_;
  // Neither "nested" nor "logs" exists beforehand, so setting up logging has to create both. temp_
  // must stay declared above, because this initialiser uses it.
  fs::path logs_ = temp_.path() / "nested" / "logs";
};

TEST_F(InitLogging, WritesOneFormattedLinePerEventToTheFileOfTheUtcDay) {
  // The date is taken on both sides of the run: if midnight UTC passes meanwhile, the file may
  // carry either day.
  auto before = utc_date_now();
  run_events();
  auto after = utc_date_now();

  auto names = log_file_names(logs_);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(names[0], ::testing::AnyOf("tq-core.log." + before, "tq-core.log." + after));
  // The time has six fraction digits, and INFO is padded to five characters, which gives the two
  // blanks. A value is quoted when it holds a blank or a quote, with inner quotes escaped, while
  // plain=x stays bare. The leading group ties the match to the start of a line.
  std::regex info_line(
      R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO tq_test::scenario: info event )"
      R"(path="a b" quote="say \\"hi\\"" plain=x\n)");
  EXPECT_TRUE(std::regex_search(read_file(logs_ / names[0]), info_line))
      << read_file(logs_ / names[0]);
}

TEST_F(InitLogging, AnnouncesItselfWithTheCoreVersion) {
  run_events();

  EXPECT_THAT(log_text(logs_), HasSubstr("INFO tq_ffi: tq-core linked \u2014 file logging armed "
                                         "version=0.7.8\n"));
}

TEST_F(InitLogging, TakesInEventsLoggedThroughSpdlogDirectly) {
  // Without colour codes the line on standard error looks like the one in the file, so one pattern
  // serves for both.
  auto outcome = run_events({{"NO_COLOR", "1"}});

  std::regex facade_line(
      R"((^|\n)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN spdlog: facade event 1\n)");
  EXPECT_TRUE(std::regex_search(log_text(logs_), facade_line)) << log_text(logs_);
  EXPECT_TRUE(std::regex_search(outcome.err, facade_line)) << outcome.err;
}

// spdlog_level tells unset (nullopt) from set but empty; the two flags say which events must
// appear.
struct FilterCase {
  const char* name;
  std::optional<std::string> spdlog_level;
  bool debug_written;
  bool info_written;
};

class LogFilter : public InitLogging, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(LogFilter, WritesWhatTheFilterLetsThrough) {
  const auto& filter = GetParam();
  auto outcome = run_events({{"SPDLOG_LEVEL", filter.spdlog_level}});

  auto text = log_text(logs_);
  EXPECT_EQ(text.find("debug event") != std::string::npos, filter.debug_written) << text;
  EXPECT_EQ(text.find("info event") != std::string::npos, filter.info_written) << text;
  // The warning gets through in every case, even with "error" as the global level, because that
  // case also has a rule for the scenario's own target.
  EXPECT_THAT(text, HasSubstr("warn event"));
  EXPECT_EQ(outcome.err.find("debug event") != std::string::npos, filter.debug_written);
}

// A rule for a target beats the global level: "error,tq_test::scenario=debug" still writes the
// debug event. One bad part discards the whole filter: "debug,tq_test::scenario=loud" falls back
// to the default, which lets info through but not debug.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogFilter,
    ::testing::Values(FilterCase{"Unset", std::nullopt, false, true},
                      FilterCase{"Empty", "", false, true},
                      FilterCase{"Debug", "debug", true, true},
                      FilterCase{"UpperCase", "DEBUG", true, true},
                      FilterCase{"Warn", "warn", false, false},
                      FilterCase{"Target", "tq_test::scenario=debug", true, true},
                      FilterCase{"TargetOverGlobal", "error,tq_test::scenario=debug", true, true},
                      FilterCase{"UnknownLevel", "loud", false, true},
                      FilterCase{"OneUnknownVoidsAll", "debug,tq_test::scenario=loud", false, true},
                      FilterCase{"NoTarget", "=debug", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ColourCase {
  const char* name;
  std::optional<std::string> no_color;
  bool coloured;
};

class StderrColour : public InitLogging, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(StderrColour, ColoursStandardErrorUnlessNoColorIsSetAndNeverTheFile) {
  auto outcome = run_events({{"NO_COLOR", GetParam().no_color}});

  EXPECT_THAT(outcome.err, HasSubstr("info event"));
  // Escape and bracket open a terminal colour sequence. For the file even a lone escape character
  // is refused.
  EXPECT_EQ(outcome.err.find("\x1b[") != std::string::npos, GetParam().coloured) << outcome.err;
  EXPECT_THAT(log_text(logs_), Not(HasSubstr("\x1b")));
}

// What counts is whether NO_COLOR holds text, not what it says: "0" turns colour off just as "1"
// does, while an empty value leaves it on.
INSTANTIATE_TEST_SUITE_P(NoColor, StderrColour,
                         ::testing::Values(ColourCase{"Unset", std::nullopt, true},
                                           ColourCase{"Empty", "", true},
                                           ColourCase{"One", "1", false},
                                           ColourCase{"Zero", "0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InitLogging, LogsToStandardErrorOnlyWhenTheFolderLiesBelowAFile) {
  // A regular file in the place of a parent folder makes creating the log folder fail with "Not a
  // directory", whatever rights the test runs with.
  auto blocker = temp_.path() / "blocker";
  std::ofstream(blocker) << "a file, not a folder";
  auto logs = blocker / "logs";

  auto outcome = run({"core", logs.string(), (temp_.path() / "data").string()});

  std::string notice = "tq-core: file logging unavailable at " + logs.string() +
                       " (Not a directory) \u2014 logging to stderr only\n";
  EXPECT_THAT(outcome.err, HasSubstr(notice));
  // The first and the last occurrence are at the same place, so the notice appears once, although
  // a core is built after logging was set up.
  EXPECT_EQ(outcome.err.find("tq-core: file logging unavailable"),
            outcome.err.rfind("tq-core: file logging unavailable"));
  EXPECT_THAT(outcome.err, HasSubstr("tq-core linked"));
  EXPECT_EQ(outcome.out, "core built\n");
  EXPECT_TRUE(fs::is_regular_file(blocker));
}

TEST_F(InitLogging, ASecondCallWithAnotherFolderChangesNothing) {
  auto second = temp_.path() / "second";

  run({"twice", logs_.string(), second.string()});

  EXPECT_THAT(log_text(logs_), HasSubstr("info event"));
  // The second folder must not even be created, so the repeated call has to stop before it touches
  // the disk.
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(InitLogging, KeepsTheLogFolderAndFilesPrivate) {
  run_events();

  // The comparison is exact: 0700 for the folder and 0600 for the files, with no bits for group or
  // others.
  EXPECT_EQ(fs::status(logs_).permissions(), fs::perms::owner_all);
  for (const auto& name : log_file_names(logs_)) {
    EXPECT_EQ(fs::status(logs_ / name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// armed and warned are both false when no DSN is configured: staying off is then normal and calls
// for no warning.
struct DsnCase {
  const char* name;
  EnvironmentChanges dsn_variables;
  bool armed;
  bool warned;
};

class CrashReportingSwitch : public InitLogging, public ::testing::WithParamInterface<DsnCase> {};

TEST_P(CrashReportingSwitch, ArmsOnlyForAUsableHttpsDsn) {
  auto outcome = run_events(GetParam().dsn_variables);

  auto text = log_text(logs_);
  EXPECT_EQ(text.find(kArmed) != std::string::npos, GetParam().armed) << text;
  EXPECT_EQ(text.find(kUnusableDsn) != std::string::npos, GetParam().warned) << text;
  // Logging has to work whatever becomes of the DSN, so the start-up line is expected in every
  // case.
  EXPECT_THAT(text, HasSubstr("tq-core linked"));
}

// A blank TQ_SENTRY_DSN counts as unset and lets SENTRY_DSN take over, and blanks around a DSN are
// trimmed. In OwnVariableFirst the http address in SENTRY_DSN would cause a warning if it were
// used; armed without a warning shows that TQ_SENTRY_DSN wins.
INSTANTIATE_TEST_SUITE_P(
    Environment, CrashReportingSwitch,
    ::testing::Values(
        DsnCase{"Unset", {}, false, false},
        DsnCase{"Blank", {{"TQ_SENTRY_DSN", " \t"}, {"SENTRY_DSN", ""}}, false, false},
        DsnCase{"Https", {{"TQ_SENTRY_DSN", "https://key@127.0.0.1:9/42"}}, true, false},
        DsnCase{"Padded", {{"TQ_SENTRY_DSN", "  https://key@127.0.0.1:9/42\n"}}, true, false},
        DsnCase{"BlankThenSentryDsn",
                {{"TQ_SENTRY_DSN", "   "}, {"SENTRY_DSN", "https://key@127.0.0.1:9/42"}},
                true, false},
        DsnCase{"OwnVariableFirst",
                {{"TQ_SENTRY_DSN", "https://key@127.0.0.1:9/42"},
                 {"SENTRY_DSN", "http://key@127.0.0.1:9/42"}},
                true, false},
        DsnCase{"Http", {{"TQ_SENTRY_DSN", "http://key@127.0.0.1:9/42"}}, false, true},
        DsnCase{"NoProject", {{"SENTRY_DSN", "https://key@127.0.0.1:9/"}}, false, true},
        DsnCase{"NotAnAddress", {{"TQ_SENTRY_DSN", "sentry please"}}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tq::testing
