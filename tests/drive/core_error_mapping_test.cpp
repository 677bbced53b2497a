// The errors the framework gets for each core failure, by operation.

#include "zarvel/drive/core_error_mapping.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace zarvel::drive {
namespace {

using tq::FfiError;

constexpr std::string_view description = "NSLocalizedDescription";
constexpr std::string_view reason = "NSLocalizedFailureReason";
constexpr std::string_view suggestion = "NSLocalizedRecoverySuggestion";
const std::string not_registered = "This Mac is not registered with Zarvel. Open the app for details.";

// Each call allocates a new item, so a test that checks which item the error refers to has to keep
// the pointer it passed in.
std::shared_ptr<const DriveItem> some_item() {
  return std::make_shared<DriveItem>(DriveItemFields{.id = "d1", .name = "Q1.pdf"});
}

std::string text(const fp::Error& error, std::string_view key) {
  const auto found = error.user_info.find(key);
  return found == error.user_info.end() ? "<none>" : found->second;
}

TEST(MapCoreError, CodesByFailureAndOperation) {
  const auto item = some_item();
  // Read and delete have expectations of their own; create, modify and none share the write
  // column, so an operation of no particular kind is expected to map like a write.
  const std::vector<std::pair<std::string, CoreOperation>> operations{
      {"read", CoreOperation::read()},     {"create", CoreOperation::create()},
      {"modify", CoreOperation::modify()}, {"none", CoreOperation::none()},
      {"delete", CoreOperation::delete_of(item)}};
  struct Row {
    FfiError error;
    std::string read, write, remove;  // "domain code"
  };
  // The trailing space is the separator that the comparison below puts between domain and code, so
  // it has to stay.
  const std::string fp_domain = "NSFileProviderErrorDomain ";
  const std::string cocoa = "NSCocoaErrorDomain ";
  // The first four failures map alike whatever the operation; the last three depend on it. A
  // conflict and a rejection part ways on a delete: the conflict keeps -2005, while the rejection
  // becomes -1006.
  const Row rows[] = {
      {FfiError::device_revoked(), fp_domain + "-1000", fp_domain + "-1000", fp_domain + "-1000"},
      {FfiError::unauthenticated(), fp_domain + "-1000", fp_domain + "-1000", fp_domain + "-1000"},
      {FfiError::anchor_expired(), fp_domain + "-1002", fp_domain + "-1002", fp_domain + "-1002"},
      {FfiError::failed("anything"), fp_domain + "-1004", fp_domain + "-1004", fp_domain + "-1004"},
      {FfiError::not_registered("words"), cocoa + "512", fp_domain + "-2005", fp_domain + "-1006"},
      {FfiError::conflict("changed"), cocoa + "516", fp_domain + "-2005", fp_domain + "-2005"},
      {FfiError::rejected("folder is locked"), cocoa + "512", fp_domain + "-2005", fp_domain + "-1006"},
  };
  for (const auto& row : rows) {
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(row.error.to_string() + " / " + name);
      const auto mapped = map_core_error(row.error, operation);
      // The column is picked by the operation's name, and a name other than "read" or "delete"
      // falls through to write. For example, not_registered under "none" expects
      // "NSFileProviderErrorDomain -2005".
      const auto expected = name == "read" ? row.read : name == "delete" ? row.remove : row.write;
      EXPECT_EQ(mapped.domain + " " + std::to_string(mapped.code), expected);
      // These four kinds carry no texts for the user on the error itself. What the core said about
      // a Failed one travels in the underlying error, which the next test checks.
      if (row.error.kind() == FfiError::Kind::Failed || row.error.kind() == FfiError::Kind::DeviceRevoked ||
          row.error.kind() == FfiError::Kind::Unauthenticated || row.error.kind() == FfiError::Kind::AnchorExpired) {
        EXPECT_TRUE(mapped.user_info.empty());
      }
    }
  }
}

TEST(MapCoreError, ARetryableFailureStandsForTheErrnoOfWhatFailedWithTheCoresText) {
  // The errno is drawn from the message text. 503 and 429 give EAGAIN while 500 and 502 give EIO.
  // Three wordings of a time-out all have to reach ETIMEDOUT, and a refused connection counts as
  // EHOSTUNREACH.
  const struct {
    std::string message;
    int code;
  } rows[] = {
      {"http 503: {}", EAGAIN},
      {"http 429: too many files changed at once", EAGAIN},
      {"http 500: {}", EIO},
      {"http 502: bad gateway", EIO},
      {"transport: Failed to connect to acme.example port 443: Connection refused", EHOSTUNREACH},
      {"transport: no data moved for 60000 ms (read time-out)", ETIMEDOUT},
      {"transport: Operation timed out after 30000 milliseconds with 0 bytes received", ETIMEDOUT},
      {"transport: Connection timed out after 15001 milliseconds", ETIMEDOUT},
      {"integrity check failed: expected a, got b", EIO},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);

    const auto mapped = map_core_error(FfiError::failed(row.message), CoreOperation::modify());

    // The lines below dereference the underlying error, so a missing one ends the test here, with
    // the remaining rows unchecked.
    ASSERT_TRUE(mapped.underlying);
    EXPECT_EQ(mapped.underlying->domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(mapped.underlying->code, row.code);
    EXPECT_EQ(text(*mapped.underlying, "NSDebugDescription"), row.message);
  }
}

TEST(MapCoreError, RejectedTextsForAWriteAndForARead) {
  const auto write = map_core_error(FfiError::rejected("folder is locked"), CoreOperation::create());
  EXPECT_EQ(text(write, description), "Zarvel refused this change.");
  EXPECT_EQ(text(write, reason), "folder is locked");
  EXPECT_EQ(text(write, suggestion), "Zarvel won't retry this on its own. Change the item to try again.");

  const auto read = map_core_error(FfiError::rejected("folder is locked"), CoreOperation::read());
  EXPECT_EQ(text(read, description), "Zarvel refused this change.");
  EXPECT_EQ(text(read, reason), "folder is locked");
  // The advice about changing the item to try again goes with a write; a read gets the same
  // description and reason but no suggestion.
  EXPECT_EQ(text(read, suggestion), "<none>");
}

TEST(MapCoreError, ConflictTextsCarryTheCoresMessage) {
  const auto mapped = map_core_error(FfiError::conflict("revision 4 is current"), CoreOperation::delete_of(some_item()));
  EXPECT_TRUE(mapped.is("NSFileProviderErrorDomain", -2005)) << "not a rejected deletion";
  EXPECT_EQ(text(mapped, description), "Someone else changed this file first.");
  EXPECT_EQ(text(mapped, reason), "revision 4 is current");
  EXPECT_EQ(text(mapped, suggestion),
            "Your copy was not saved. Reopen the file to get the current version, then reapply your changes.");
}

TEST(MapCoreError, NotRegisteredShowsTheFixedTextNeverTheCoresWords) {
  // The core's words here must not turn up in either the description or the reason. Deletion is
  // included because its code differs while its texts must not.
  for (const auto& operation : {CoreOperation::read(), CoreOperation::none(), CoreOperation::delete_of(some_item())}) {
    const auto mapped = map_core_error(FfiError::not_registered("device_required: ask IT"), operation);
    EXPECT_EQ(text(mapped, description), not_registered);
    EXPECT_EQ(text(mapped, reason), not_registered);
    EXPECT_EQ(text(mapped, suggestion), "Open Zarvel to see why. The Drive will come back once this Mac is registered.");
  }
  // The core may give no message at all; the code is then the same as with one.
  EXPECT_EQ(map_core_error(FfiError::not_registered(std::nullopt), CoreOperation::none()).code, -2005);
}

TEST(MapCoreError, ARefusedDeletionIsTheFrameworksErrorForTheItem) {
  // Kept in a variable because the error has to hand back this very item, and a second some_item()
  // would be a different object.
  const auto item = some_item();
  const auto mapped = map_core_error(FfiError::rejected("kept by policy"), CoreOperation::delete_of(item));
  EXPECT_TRUE(mapped.is("NSFileProviderErrorDomain", -1006));
  EXPECT_EQ(mapped.item, item);
  EXPECT_EQ(text(mapped, reason), "kept by policy");
}

}  // namespace
}  // namespace zarvel::drive
