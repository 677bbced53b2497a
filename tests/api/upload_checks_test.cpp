/*
 * Checks three decisions around uploads and downloads that need no server. PollBudget::from_env
 * reads the polling time from an environment variable and falls back to 900 seconds for a value it
 * cannot use. PollOutcome::require_settled turns a settled poll into its status and an exhausted
 * budget into a scan-pending error. verify_download compares a digest if one is expected, and
 * otherwise the declared length if there is one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tq/api/documents/poll_budget.hpp"
#include "tq/api/documents/poll_outcome.hpp"
#include "tq/api/documents/verify_download.hpp"

namespace tq::api {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBudgetVariable = "TQ_UPLOAD_POLL_BUDGET_SECS";

// Sets the budget variable for one test and restores the environment afterwards.
class BudgetVariable {
 public:
  explicit BudgetVariable(std::optional<std::string> value) {
    // Copied into a string before the variable is changed, because the pointer from getenv may not
    // survive a setenv.
    if (const char* old = std::getenv(kBudgetVariable)) saved_ = old;
    if (value) {
      ::setenv(kBudgetVariable, value->c_str(), 1);
    } else {
      ::unsetenv(kBudgetVariable);
    }
  }
  ~BudgetVariable() {
    if (saved_) {
      ::setenv(kBudgetVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(kBudgetVariable);
    }
  }

 private:
  std::optional<std::string> saved_;
};

struct BudgetCase {
  const char* name;
  std::optional<std::string> value;
  std::chrono::seconds total;
};

void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }

class PollBudgetFromEnv : public testing::TestWithParam<BudgetCase> {};

TEST_P(PollBudgetFromEnv, TakesOnlyAPositiveWholeNumberOfSeconds) {
  BudgetVariable variable(GetParam().value);
  const auto budget = PollBudget::from_env();
  EXPECT_EQ(budget.total, GetParam().total);
  EXPECT_EQ(budget.first_wait, 1s);
  EXPECT_EQ(budget.longest_wait, 15s);
}

// Whole seconds that still fit the steady clock's duration, rounded down. For a clock of 64-bit
// nanoseconds that is 9223372036 seconds.
const auto kLongestTotal = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::duration::max());

// White space around the number is dropped, including U+00A0 and U+3000, and one leading plus is
// accepted. 18446744073709551615 still fits 64 unsigned bits and is capped at kLongestTotal, while
// the next number does not fit and gives the default of 900 seconds, as zero does.
INSTANTIATE_TEST_SUITE_P(
    Values, PollBudgetFromEnv,
    testing::Values(BudgetCase{"unset", std::nullopt, 900s}, BudgetCase{"spaces_around", " 120 ", 120s},
                    BudgetCase{"plus", "+30", 30s}, BudgetCase{"tab_and_newline", "\t45\n", 45s},
                    BudgetCase{"unicode_spaces", "\u00a060\u3000", 60s}, BudgetCase{"leading_zeros", "007", 7s},
                    BudgetCase{"u64_max", "18446744073709551615", kLongestTotal}, BudgetCase{"zero", "0", 900s},
                    BudgetCase{"negative", "-5", 900s}, BudgetCase{"fraction", "1.5", 900s},
                    BudgetCase{"unit", "12s", 900s}, BudgetCase{"lone_plus", "+", 900s},
                    BudgetCase{"lone_minus", "-", 900s}, BudgetCase{"empty", "", 900s},
                    BudgetCase{"blank", "  ", 900s}, BudgetCase{"two_plus", "++5", 900s},
                    BudgetCase{"inner_space", "1 2", 900s}, BudgetCase{"above_u64", "18446744073709551616", 900s},
                    BudgetCase{"21_digits", "123456789012345678901", 900s},
                    BudgetCase{"not_utf8", "12\xff", 900s}),
    [](const testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

// The note "still busy" and the document id are filled in so the test can show that the error
// leaves them out.
UploadStatus scanning() { return {"u-1", "scanning", "still busy", "d-1"}; }

TEST(PollOutcomeRequireSettled, AnswersTheSettledStatusUnchanged) {
  UploadStatus promoted{"u-1", "promoted", "note", "d-1"};
  EXPECT_EQ(PollOutcome(PollOutcome::Settled{promoted}).require_settled(), promoted);
}

TEST(PollOutcomeRequireSettled, OutOfBudgetIsScanPendingWithIdAndStatusOnly) {
  auto result = PollOutcome(PollOutcome::OutOfBudget{scanning()}).require_settled();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError::scan_pending("u-1", "scanning"));
  EXPECT_EQ(result.error().to_string(),
            "upload u-1 is still being scanned (scanning) \u2014 resume this session, never re-upload");
}

constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr const char* kDigestUpper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

TEST(VerifyDownload, AnExpectedDigestDecidesAloneIgnoringLetterCase) {
  // The declared length of 10 contradicts the 3 bytes received, yet the matching digest is enough.
  EXPECT_TRUE(verify_download("d-1", kDigestUpper, kDigest, 10, 3));
  // A digest one digit short must fail, so matching a prefix is not enough.
  auto shorter = verify_download("d-1", std::string(kDigest).substr(0, 63), kDigest, std::nullopt, 3);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error(), ApiError::integrity(std::string(kDigest).substr(0, 63), kDigest));
  std::string other(kDigest);
  // The last digit changes from 8 to 9. The lengths agree at 3 bytes, which does not rescue a
  // wrong digest.
  other.back() = '9';
  auto mismatch = verify_download("d-1", other, kDigest, 3, 3);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "integrity check failed: expected " + other + ", got " + kDigest);
}

TEST(VerifyDownload, WithoutDigestOnlyADeclaredLengthIsChecked) {
  // With neither digest nor length there is nothing to compare, so even an empty download passes.
  EXPECT_TRUE(verify_download("d-1", std::nullopt, kDigest, std::nullopt, 0));
  EXPECT_TRUE(verify_download("d-1", std::nullopt, kDigest, std::nullopt, 12345));
  EXPECT_TRUE(verify_download("d-1", std::nullopt, kDigest, 7, 7));
  auto truncated = verify_download("d-1", std::nullopt, kDigest, 10, 7);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().to_string(), "transport: truncated download for d-1: 7 of 10 bytes");
  EXPECT_EQ(truncated.error().kind(), ApiError::Kind::Network);
  // The length has to match exactly: 11 bytes for a declared 10 are refused just like 7.
  EXPECT_FALSE(verify_download("d-1", std::nullopt, kDigest, 10, 11));
}

}  // namespace
}  // namespace tq::api
