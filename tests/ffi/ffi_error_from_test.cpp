/*
 * Pins how core errors become the errors the host sees, and how those print. A table pairs an
 * ApiError with the FfiError it must convert to, covering both the kind and the wording, and one
 * parameterized test runs through it. Separate tests cover the overload for a generic wrapped
 * error and the display text, which for some kinds leaves the message out.
 */
#include "ffi_error_from.hpp"

#include <gtest/gtest.h>

namespace {

using tq::FfiError;
using tq::api::ApiError;
using tq::api::WrappedError;

// The name becomes the test's suffix, so it must be unique in the table and use letters, digits
// and underscores alone.
struct ConversionCase {
  const char* name;
  ApiError error;
  FfiError expected;
};

// GoogleTest finds this through the argument's namespace and prints the case by name; without it a
// failure would dump the struct's raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

class FfiErrorFromApiError : public testing::TestWithParam<ConversionCase> {};

TEST_P(FfiErrorFromApiError, KeepsTheKindAndTheWordsTheHostNeeds) {
  EXPECT_EQ(tq::ffi_error_from(GetParam().error), GetParam().expected);
}

// The HTTP rows sit on the edges of the status ranges. 400 to 499 is rejected, except 429, which
// is failed like a network error because the same request may pass later; 428 and 430 show that
// the exception is one status wide, and 399 and 500 that the range ends there. An empty body still
// leaves the colon and space, as in "http 428: ". Refused and conflict messages pass through with
// no prefix, while io, keyring and network gain one.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, FfiErrorFromApiError,
    testing::Values(
        ConversionCase{"revoked", ApiError::device_revoked(), FfiError::device_revoked()},
        ConversionCase{"unauthenticated", ApiError::unauthenticated(), FfiError::unauthenticated()},
        ConversionCase{"not_registered_bare", ApiError::not_registered(),
                       FfiError::not_registered(std::nullopt)},
        ConversionCase{"not_registered_words", ApiError::not_registered("Ask IT."),
                       FfiError::not_registered("Ask IT.")},
        ConversionCase{"anchor_expired", ApiError::anchor_expired(), FfiError::anchor_expired()},
        ConversionCase{"network", ApiError::network("timed out"),
                       FfiError::failed("transport: timed out")},
        ConversionCase{"refused_no_prefix", ApiError::refused("Pick a folder."),
                       FfiError::rejected("Pick a folder.")},
        ConversionCase{"sync_stalled", ApiError::sync_stalled(5, "r", 4),
                       FfiError::failed("sync stalled at seq 5: r (anchor held at 4)")},
        ConversionCase{"scan_pending", ApiError::scan_pending("U", "scanning"),
                       FfiError::failed("upload U is still being scanned (scanning) \u2014 "
                                        "resume this session, never re-upload")},
        ConversionCase{"upload_ended", ApiError::upload_ended("U", "infected", " \u2014 EICAR"),
                       FfiError::rejected("upload U was infected \u2014 EICAR")},
        ConversionCase{"conflict_without_prefix", ApiError::conflict("version 3 is current"),
                       FfiError::conflict("version 3 is current")},
        ConversionCase{"http_429", ApiError::http(429, "slow down"),
                       FfiError::failed("http 429: slow down")},
        ConversionCase{"http_428", ApiError::http(428, ""), FfiError::rejected("http 428: ")},
        ConversionCase{"http_430", ApiError::http(430, "b"), FfiError::rejected("http 430: b")},
        ConversionCase{"http_400", ApiError::http(400, "b"), FfiError::rejected("http 400: b")},
        ConversionCase{"http_403", ApiError::http(403, "{\"code\":\"locked\"}"),
                       FfiError::rejected("http 403: {\"code\":\"locked\"}")},
        ConversionCase{"http_499", ApiError::http(499, "b"), FfiError::rejected("http 499: b")},
        ConversionCase{"http_500", ApiError::http(500, "b"), FfiError::failed("http 500: b")},
        ConversionCase{"http_399", ApiError::http(399, "b"), FfiError::failed("http 399: b")},
        ConversionCase{"integrity", ApiError::integrity("a", "b"),
                       FfiError::failed("integrity check failed: expected a, got b")},
        ConversionCase{"io", ApiError::io("gone"), FfiError::failed("io: gone")},
        ConversionCase{"keyring", ApiError::keyring("locked"), FfiError::failed("keyring: locked")},
        ConversionCase{"other",
                       ApiError::other(WrappedError("issuer said no", WrappedError("why"))),
                       FfiError::failed("issuer said no")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FfiErrorFromGenericError, CarriesOnlyTheOutermostMessage) {
  // Three levels deep, so a conversion that joined the causes, or took the innermost one, would
  // show up in the text.
  const WrappedError error("cannot open state.sqlite3",
                           WrappedError("disk I/O error", WrappedError("EIO")));
  EXPECT_EQ(tq::ffi_error_from(error), FfiError::failed("cannot open state.sqlite3"));
}

TEST(FfiErrorDisplay, FixedTextsForTheKindsWithoutAMessage) {
  EXPECT_EQ(FfiError::device_revoked().to_string(), "device revoked");
  EXPECT_EQ(FfiError::unauthenticated().to_string(), "not authenticated");
  EXPECT_EQ(FfiError::anchor_expired().to_string(), "sync anchor expired");
  EXPECT_EQ(FfiError::not_registered(std::nullopt).to_string(), "this device is not registered");
  // The firm's words travel in the error but not in its display text, so a host that wants to show
  // them must read them from the error itself.
  EXPECT_EQ(FfiError::not_registered("Ask IT.").to_string(), "this device is not registered");
}

TEST(FfiErrorDisplay, TheMessageAloneForTheOthers) {
  EXPECT_EQ(FfiError::conflict("c").to_string(), "c");
  EXPECT_EQ(FfiError::rejected("r").to_string(), "r");
  // An empty message stays empty; no fallback text is put in its place.
  EXPECT_EQ(FfiError::failed("").to_string(), "");
}

}  // namespace
