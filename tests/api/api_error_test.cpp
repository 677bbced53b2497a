/*
 * Checks that an ApiError keeps its kind, its text and its chain of causes. A table of named cases
 * drives the display test, which compares the kind and the exact text of each. The later tests
 * walk source() link by link over nested WrappedErrors, look at what copying and moving do to that
 * chain, and convert standard library errors through ApiError::from.
 */
#include "tq/api/api_error.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace {

using tq::api::ApiError;
using tq::api::WrappedError;

struct DisplayCase {
  // Becomes the last part of the test's name through the lambda that closes the instantiation, so
  // it has to be unique and made of letters, digits and underscores.
  const char* name;
  ApiError error;
  ApiError::Kind kind;
  std::string text;
};

// googletest finds this overload by argument-dependent lookup and prints the case's name in its
// reports instead of the raw bytes of the struct.
void PrintTo(const DisplayCase& c, std::ostream* out) { *out << c.name; }

class ApiErrorDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(ApiErrorDisplay, ShowsTheVariantsText) {
  const auto& c = GetParam();
  EXPECT_EQ(c.error.kind(), c.kind);
  EXPECT_EQ(c.error.to_string(), c.text);
}

// Some cases pin down details of the text. Words given to not_registered do not show in it. The
// detail of upload_ended is appended as it stands, so the caller supplies the dash in front. An
// http body containing %s and {} comes out unchanged, which would fail if it were used as a format
// string. The lowest 64-bit value is written as a subtraction because its positive digits do not
// fit a signed literal.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, ApiErrorDisplay,
    testing::Values(
        DisplayCase{"revoked", ApiError::device_revoked(), ApiError::Kind::DeviceRevoked,
                    "device revoked \u2014 full local wipe required"},
        DisplayCase{"unauthenticated", ApiError::unauthenticated(), ApiError::Kind::Unauthenticated,
                    "not authenticated"},
        DisplayCase{"not_registered_bare", ApiError::not_registered(),
                    ApiError::Kind::NotRegistered, "this device is not registered"},
        DisplayCase{"not_registered_with_words", ApiError::not_registered("Ask your admin."),
                    ApiError::Kind::NotRegistered, "this device is not registered"},
        DisplayCase{"anchor_expired", ApiError::anchor_expired(), ApiError::Kind::AnchorExpired,
                    "sync anchor expired \u2014 full re-enumeration required"},
        DisplayCase{"network", ApiError::network("connection refused"), ApiError::Kind::Network,
                    "transport: connection refused"},
        DisplayCase{"refused_alone", ApiError::refused("Choose a client first."),
                    ApiError::Kind::Refused, "Choose a client first."},
        DisplayCase{"sync_stalled", ApiError::sync_stalled(42, "same page twice", 40),
                    ApiError::Kind::SyncStalled,
                    "sync stalled at seq 42: same page twice (anchor held at 40)"},
        DisplayCase{"sync_stalled_negative",
                    ApiError::sync_stalled(-7, "r", -9223372036854775807 - 1),
                    ApiError::Kind::SyncStalled,
                    "sync stalled at seq -7: r (anchor held at -9223372036854775808)"},
        DisplayCase{"scan_pending", ApiError::scan_pending("U", "scanning"),
                    ApiError::Kind::ScanPending,
                    "upload U is still being scanned (scanning) \u2014 resume this session, never "
                    "re-upload"},
        DisplayCase{"upload_ended_no_detail", ApiError::upload_ended("U", "rejected_type", ""),
                    ApiError::Kind::UploadEnded, "upload U was rejected_type"},
        DisplayCase{"upload_ended_detail",
                    ApiError::upload_ended("U", "rejected_type", " \u2014 not a PDF"),
                    ApiError::Kind::UploadEnded, "upload U was rejected_type \u2014 not a PDF"},
        DisplayCase{"conflict", ApiError::conflict("version 3 is current"),
                    ApiError::Kind::Conflict, "conflict: version 3 is current"},
        DisplayCase{"http_empty_body", ApiError::http(502, ""), ApiError::Kind::Http, "http 502: "},
        DisplayCase{"http_body_whole", ApiError::http(403, "{\"code\":\"x\"}\n%s{}"),
                    ApiError::Kind::Http, "http 403: {\"code\":\"x\"}\n%s{}"},
        DisplayCase{"integrity", ApiError::integrity("ab12", "cd34"), ApiError::Kind::Integrity,
                    "integrity check failed: expected ab12, got cd34"},
        DisplayCase{"io", ApiError::io("disk full"), ApiError::Kind::Io, "io: disk full"},
        DisplayCase{"keyring", ApiError::keyring("locked"), ApiError::Kind::Keyring,
                    "keyring: locked"},
        DisplayCase{"other_own_text_only",
                    ApiError::other(WrappedError("issuer refused", WrappedError("cause"))),
                    ApiError::Kind::Other, "issuer refused"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApiErrorSource, OtherAnswersTheWrappedErrorsSourceNotTheErrorItself) {
  const auto error =
      ApiError::other(WrappedError("outer", WrappedError("middle", WrappedError("root"))));

  // The outer text is already what to_string shows, so source() starts one link below it:
  // "middle", then "root", then null. Each pointer is asserted before it is followed, as a null
  // one would crash the test run.
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source()->message(), "middle");
  ASSERT_NE(error.source()->source(), nullptr);
  EXPECT_EQ(error.source()->source()->message(), "root");
  EXPECT_EQ(error.source()->source()->source(), nullptr);
}

TEST(ApiErrorSource, OnlyOtherWithACauseHasOne) {
  // An error made by other() has a source only if the wrapped error has a cause of its own;
  // "alone" has none.
  EXPECT_EQ(ApiError::other(WrappedError("alone")).source(), nullptr);
  EXPECT_EQ(ApiError::network("x").source(), nullptr);
  EXPECT_EQ(ApiError::io("x").source(), nullptr);
}

TEST(ApiErrorSource, ACopyKeepsTheWholeChain) {
  auto original = ApiError::other(WrappedError("outer", WrappedError("inner")));
  // The copy is made before the move, because original must not be relied on once it has been
  // moved from.
  const ApiError copy = original;
  const ApiError moved = std::move(original);

  EXPECT_EQ(copy, moved);
  ASSERT_NE(copy.source(), nullptr);
  EXPECT_EQ(copy.source()->message(), "inner");
  // Equal values at different addresses show that the copy holds a chain of its own and does not
  // share nodes with the moved error.
  EXPECT_NE(copy.source(), moved.source());
}

TEST(ApiErrorConversion, AnOsErrorBecomesIoWithItsText) {
  const auto code = std::make_error_code(std::errc::no_such_file_or_directory);
  // The expected text comes from the code itself, since the wording of message() differs between
  // platforms.
  EXPECT_EQ(ApiError::from(code), ApiError::io(code.message()));
}

TEST(ApiErrorConversion, AFileSystemExceptionBecomesIoWithItsText) {
  const std::filesystem::filesystem_error failure(
      "cannot create", "/nowhere", std::make_error_code(std::errc::permission_denied));
  // A filesystem_error is also a std::exception, so this shows that it becomes Io and is not
  // caught by the general conversion, which gives Other. The text is taken from what(), whose
  // layout is left to the library.
  EXPECT_EQ(ApiError::from(failure), ApiError::io(failure.what()));
}

TEST(ApiErrorConversion, AnyOtherExceptionIsCarriedWholeWithItsNestedCauses) {
  try {
    try {
      throw std::invalid_argument("bad byte");
    } catch (...) {
      // Stores the exception being handled, the invalid_argument, inside the new runtime_error;
      // that is how the inner cause travels to the outer handler.
      std::throw_with_nested(std::runtime_error("reading the reply failed"));
    }
  } catch (const std::exception& thrown) {
    // The static type here is only std::exception, so the nested cause has to be found through the
    // dynamic type. Catching by reference matters for that: a copy would be sliced and lose it.
    const auto error = ApiError::from(thrown);
    EXPECT_EQ(error.kind(), ApiError::Kind::Other);
    EXPECT_EQ(error.to_string(), "reading the reply failed");
    ASSERT_NE(error.source(), nullptr);
    EXPECT_EQ(error.source()->message(), "bad byte");
    EXPECT_EQ(error.source()->source(), nullptr);
  }
}

}  // namespace
