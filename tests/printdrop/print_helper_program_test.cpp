// printdrop-helper run as a real process against a real listening socket, with a stand-in for
// gtk-launch that lets the test start the app's listener only once the helper launched it.

#include <gtest/gtest.h>
#include <tq/testing/child_program.hpp>
#include <tq/testing/temp_folder.hpp>

#include <regex>

#include "handoff_testing/unix_listener.hpp"
#include "tq/testing/wait_until.hpp"
#include "zarvel/handoff/product.hpp"

namespace zarvel::printdrop {
namespace {

namespace fs = std::filesystem;
using tq::testing::names_in;
using tq::testing::read_file;
using handoff_testing::UnixListener;

// The helper's JSON writes each "/" as "\/", so expected paths and titles need the same form
// before they are compared: "/tmp/a" becomes "\/tmp\/a".
std::string escaped_solidus(const std::string& text) { return std::regex_replace(text, std::regex("/"), "\\/"); }

class PrintHelperProgramTest : public testing::Test {
 protected:
  // Neither the app's data folder nor its spool is made here, so each test decides what the helper
  // finds there: a listening app, a plain file or nothing at all.
  void SetUp() override {
    fs::create_directories(pdf().parent_path());
    fs::create_directories(launchers());
    fs::create_directories(temp_.path() / "no-launcher");
    fs::create_symlink(FAKE_GTK_LAUNCH_PROGRAM, launchers() / "gtk-launch");
    tq::testing::write_file(pdf(), "%PDF-1.7 printed");
  }

  fs::path launchers() const { return temp_.path() / "bin"; }
  fs::path data() const { return temp_.path() / "data"; }
  fs::path base() const { return data() / std::string(handoff::app_bundle_identifier); }
  fs::path spool() const { return base() / "print-spool"; }
  fs::path socket() const { return base() / "tqcore.sock"; }
  fs::path pdf() const { return temp_.path() / "job" / "doc.pdf"; }
  fs::path launch_record() const { return temp_.path() / "launched.txt"; }

  tq::testing::EnvironmentChanges environment(const fs::path& path = {}) const {
    return {{"XDG_DATA_HOME", data().native()},
            {"HOME", (temp_.path() / "home").native()},
            {"PATH", (path.empty() ? launchers() : path).native()},
            {"FAKE_GTK_LAUNCH_RECORD", launch_record().native()}};
  }

  // Blocks until the helper has exited, so it suits tests whose listener is already up or never
  // comes. A test that must act while the helper runs hands helper() to RunningChild instead.
  tq::testing::ChildOutcome run(const std::vector<std::string>& arguments, const tq::testing::EnvironmentChanges& env) {
    return tq::testing::run_child(helper(arguments, env));
  }

  tq::testing::ChildProgram helper(const std::vector<std::string>& arguments,
                                   const tq::testing::EnvironmentChanges& env) const {
    return {.program = PRINTDROP_HELPER_PROGRAM, .arguments = arguments, .environment = env,
            .error_file = temp_.path() / "stderr.txt"};
  }

  // The one spooled print, as an absolute path.
  std::string spooled() const {
    auto names = names_in(spool());
    // An empty spool, or one with several files, gives an empty string, so a comparison fails
    // rather than using an arbitrary file.
    return names.size() == 1 ? (spool() / names.front()).native() : "";
  }

  // A missing record reads as an empty string, which the tests take to mean that no launch
  // happened.
  std::string launches() const { return fs::exists(launch_record()) ? read_file(launch_record()) : ""; }

  // GoogleTest builds a new fixture object for each test, so no spool, socket or launch record
  // carries over from one test to the next.
  tq::testing::TempFolder temp_;
};

TEST_F(PrintHelperProgramTest, SpoolsThePdfAndAnnouncesItToTheListeningApp) {
  fs::create_directories(base());
  // The socket listens before the helper starts. The helper has already exited when accept_message
  // is called, so its connection and message wait in the kernel until then.
  UnixListener app(socket());

  auto result = run({"  Quarterly: Q3/Q4  ", "-o media=A4", pdf().native()}, environment());

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  auto names = names_in(spool());
  ASSERT_EQ(names.size(), 1U);
  // The name is at least 13 digits of time, four hex digits and the sanitised title, where
  // "Quarterly: Q3/Q4" turns into "Quarterly- Q3-Q4". The message below carries the trimmed title
  // with its colon and slash intact.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9]{13,}-[0-9a-f]{4}-Quarterly- Q3-Q4\\.pdf"))) << names[0];
  EXPECT_EQ(read_file(spooled()), "%PDF-1.7 printed");
  EXPECT_EQ(fs::status(spooled()).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(app.accept_message(), "{\"kind\":\"print.captured\",\"payload\":{\"path\":\"" + escaped_solidus(spooled()) +
                                      "\",\"sourceTitle\":\"Quarterly: Q3\\/Q4\"},\"v\":1}\n");
  EXPECT_EQ(launches(), "") << "an app that answers is not launched";
}

TEST_F(PrintHelperProgramTest, WithoutAPdfSaysSoAndFails) {
  fs::create_directories(temp_.path() / "folder.pdf");
  auto folder = (temp_.path() / "folder.pdf").native();
  struct Case {
    std::vector<std::string> arguments;
    std::string reported;
  };
  const Case cases[] = {
      {{}, "printdrop-helper: no PDF in args []\n"},
      {{"Title", "missing.pdf", folder},
       "printdrop-helper: no PDF in args [\"Title\", \"missing.pdf\", \"" + folder + "\"]\n"},
      {{"say \"hi\"", "back\\slash", "tab\there\x1b"},
       "printdrop-helper: no PDF in args [\"say \\\"hi\\\"\", \"back\\\\slash\", \"tab\\there\\u{1B}\"]\n"},
  };
  for (const auto& c : cases) {
    auto result = run(c.arguments, environment());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.reported);
  }
  // Checked after all three runs: a run that finds no PDF must not even create the spool folder.
  EXPECT_FALSE(fs::exists(spool()));
}

TEST_F(PrintHelperProgramTest, ASpoolThatCannotTakeTheCopyFails) {
  fs::create_directories(data());
  // A regular file takes the place of the spool's parent folder, so nothing can be created below
  // it and the system answers "Not a directory". No print is kept, hence exit code 1, unlike an
  // unreachable app, which still gives 0.
  tq::testing::write_file(base(), "a file where the app's folder belongs");

  auto result = run({"Title", pdf().native()}, environment());

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "printdrop-helper: spool copy failed: Not a directory\n");
}

TEST_F(PrintHelperProgramTest, LaunchesTheAppAndRetriesUntilItListens) {
  auto app_up = temp_.path() / "app-up";
  auto env = environment();
  env["FAKE_GTK_LAUNCH_AWAIT"] = app_up.native();
  tq::testing::RunningChild running(helper({"Invoice 7", pdf().native()}, env));

  // The app comes up only once the helper has found it silent and launched it; the launcher
  // returns once the app listens.
  ASSERT_TRUE(tq::testing::wait_until([&] { return launches().ends_with("\n"); }));
  // The socket has to listen before app-up is written. In the reverse order the launcher could
  // return, and the helper retry, while nobody is listening.
  UnixListener app(socket());
  tq::testing::write_file(app_up, "");
  auto line = app.accept_message();
  auto result = running.wait();

  EXPECT_EQ(launches(), std::string(handoff::app_bundle_identifier) + "\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "printdrop-helper: app not reachable; launching it to drain " + spooled() + "\n");
  EXPECT_EQ(line, "{\"kind\":\"print.captured\",\"payload\":{\"path\":\"" + escaped_solidus(spooled()) +
                      "\",\"sourceTitle\":\"Invoice 7\"},\"v\":1}\n");
}

// Both cases exit with 0 because the PDF is already in the spool, where the app can pick it up
// later. The report is the same whether or not a launcher was found; only the launch record tells
// the cases apart.
TEST_F(PrintHelperProgramTest, KeepsThePrintWhenTheAppNeverAnswers) {
  struct Case {
    std::string situation;
    fs::path path;
    std::string launches;
  };
  const Case cases[] = {
      {"the launched app stays silent", launchers(), std::string(handoff::app_bundle_identifier) + "\n"},
      {"no launcher on this desktop", temp_.path() / "no-launcher", ""},
  };
  for (const auto& c : cases) {
    auto result = run({"Invoice 7", pdf().native()}, environment(c.path));

    EXPECT_EQ(result.exit_code, 0) << c.situation;
    EXPECT_EQ(result.err, "printdrop-helper: app not reachable; launching it to drain " + spooled() + "\n")
        << c.situation;
    EXPECT_EQ(read_file(spooled()), "%PDF-1.7 printed") << c.situation;
    EXPECT_EQ(launches(), c.launches) << c.situation;
    // The second case needs a clean start: spooled() accepts exactly one file, and a leftover
    // record would look like a launch. Removing a record that was never written is no error for
    // fs::remove.
    fs::remove_all(spool());
    fs::remove(launch_record());
  }
}

}  // namespace
}  // namespace zarvel::printdrop
