// The share extension programs run as real processes against a real listening socket.

#include <gtest/gtest.h>
#include <tq/testing/child_program.hpp>
#include <tq/testing/temp_folder.hpp>

#include <regex>

#include "handoff_testing/unix_listener.hpp"
#include "share_fixture.hpp"

namespace zarvel::share {
namespace {

namespace fs = std::filesystem;
using tq::testing::names_in;
using handoff_testing::UnixListener;

// The name does double duty: it labels the parameterized test and is the prefix expected on the
// program's log lines.
struct Program {
  std::string name;
  fs::path path;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Program's namespace;
// without it a failing parameter is printed as raw bytes.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

const Program send_to_zarvel{"SendToZarvel", SEND_TO_ZARVEL_PROGRAM};
const Program quick_action{"ZarvelQuickAction", ZARVEL_QUICK_ACTION_PROGRAM};

// The programs write each slash in their JSON as "\/", so "/tmp/a" is expected as "\/tmp\/a". In a
// regex replacement only "$" is special, so the backslash goes through literally.
std::string escaped_solidus(const std::string& path) { return std::regex_replace(path, std::regex("/"), "\\/"); }

class ShareProgramTest : public ShareFixture {
 protected:
  // Points both the data folder and HOME into the test's temporary folder, so the child finds the
  // fixture's container. Its standard error goes to a file there and is compared as result.err.
  tq::testing::ChildOutcome run(const Program& program, const std::vector<std::string>& arguments) {
    return tq::testing::run_child(
        {.program = program.path.native(),
         .arguments = arguments,
         .environment = {{"XDG_DATA_HOME", data().native()}, {"HOME", (temp_.path() / "home").native()}},
         .error_file = temp_.path() / "stderr.txt"});
  }
};

// Runs each TEST_P below once for each of the two programs.
class EachShareProgram : public ShareProgramTest, public testing::WithParamInterface<Program> {};

TEST_P(EachShareProgram, AnnouncesTheStagedFilesInOneLine) {
  UnixListener app(socket());
  auto first = shared_file("a b.txt");
  // The subfolder must not show up in the staged name; only "plan.pdf" counts.
  auto second = shared_file("Q3/plan.pdf");

  auto result = run(GetParam(), {first.native(), second.native()});

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // "a b" sorts before "plan", the same order as the arguments, so index 0 is the first file in
  // the listing as well as in the message.
  auto staged = names_in(spool());
  ASSERT_EQ(staged.size(), 2U);
  EXPECT_TRUE(std::regex_match(staged[0], std::regex("a b [0-9a-f]{8}\\.txt"))) << staged[0];
  EXPECT_TRUE(std::regex_match(staged[1], std::regex("plan [0-9a-f]{8}\\.pdf"))) << staged[1];
  // Compared as text rather than parsed, which pins the key order, the escaped slashes and the
  // closing newline too.
  EXPECT_EQ(app.accept_message(), "{\"kind\":\"share.files\",\"paths\":[\"" +
                                      escaped_solidus((spool() / staged[0]).native()) + "\",\"" +
                                      escaped_solidus((spool() / staged[1]).native()) + "\"],\"v\":1}\n");
}

TEST_P(EachShareProgram, LogsAFileItCannotReadUnderItsOwnName) {
  auto result = run(GetParam(), {(temp_.path() / "missing.txt").native()});

  EXPECT_EQ(result.exit_code, 1);
  // The log line carries the program's name, while the closing sentence meant for the user does
  // not.
  EXPECT_EQ(result.err, GetParam().name +
                                       ": share: could not stage missing.txt \u2014 No such file or directory\n"
                                       "None of those files could be read.\n");
  EXPECT_TRUE(names_in(spool()).empty()) << "no .part file stays behind";
}

// Names each instance after its program; GoogleTest accepts only letters, digits and underscores
// here.
INSTANTIATE_TEST_SUITE_P(Programs, EachShareProgram, testing::Values(send_to_zarvel, quick_action),
                         [](const auto& info) { return info.param.name; });

TEST_F(ShareProgramTest, RefusesWithOneSentence) {
  std::vector<std::string> fifty_one;
  for (int i = 0; i < 51; ++i) fifty_one.push_back(shared_file("f" + std::to_string(i)).native());
  auto readable = shared_file("a.txt").native();
  struct Case {
    std::string situation;
    std::vector<std::string> arguments;
    bool set_up;
    std::string sentence;
  };
  // The first three cases stage nothing and the last leaves one file, which is where the count of
  // one after the loop comes from.
  const Case cases[] = {
      {"none", {}, true, "There was nothing to send.\n"},
      {"too many", fifty_one, true, "That's 51 files. Send up to 50 at a time, or drag them onto Zarvel.\n"},
      {"not set up", {readable}, false, "Zarvel isn't set up on this Mac.\n"},
      {"app not answering", {readable}, true, "Open Zarvel to finish sending 1 file.\n"},
  };
  for (const auto& c : cases) {
    // Moved aside and not deleted, so that the following case gets its container back.
    if (!c.set_up) fs::rename(container(), temp_.path() / "elsewhere");

    auto result = run(send_to_zarvel, c.arguments);

    EXPECT_EQ(result.exit_code, 1) << c.situation;
    EXPECT_EQ(result.err, c.sentence) << c.situation;
    if (!c.set_up) fs::rename(temp_.path() / "elsewhere", container());
  }
  EXPECT_EQ(names_in(spool()).size(), 1U) << "the unannounced file waits in the spool";
}

}  // namespace
}  // namespace zarvel::share
