#include <tq/testing/fresh_process.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>

namespace tq::testing {
namespace {

constexpr const char* kMarker = "TQ_TEST_IN_FRESH_PROCESS";

std::string current_test_filter() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
}

}  // namespace

bool in_fresh_process(const EnvironmentChanges& changes) {
  if (std::getenv(kMarker) != nullptr) return true;

  auto environment = changes;
  environment[kMarker] = "1";
  const auto output = std::filesystem::temp_directory_path() /
                      ("tq-fresh-process-" + std::to_string(getpid()) + ".log");
  try {
    const auto outcome = run_child({.program = "/proc/self/exe",
                                    .arguments = {current_test_filter()},
                                    .environment = environment,
                                    .output_file = output});
    std::filesystem::remove(output);
    // A filter that matched nothing also exits 0: the child must have passed exactly this test.
    if (!outcome.succeeded() || outcome.out.find("[  PASSED  ] 1 test.") == std::string::npos) {
      ADD_FAILURE() << "the test failed in its fresh process (status " << outcome.status() << "):\n"
                    << outcome.out;
    }
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the test could not run in a fresh process: " << error.what();
  }
  return false;
}

}  // namespace tq::testing
