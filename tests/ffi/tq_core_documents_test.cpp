// The exported document operations against the fake firm: saved attachments, preview images
// and signature requests as the host receives them, and their failures by the host's kinds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tq/ffi.hpp>

#include "tq_core_fixture.hpp"
#include "tq/testing/temp_folder.hpp"
#include "tq_core_testing.hpp"

namespace {

namespace fs = std::filesystem;
using tq::FfiError;
using tq::testing::Reply;

// Has the form of a UUID, which the operations require: "letter" and "not-a-uuid" are turned down
// below.
constexpr std::string_view kDoc = "0d9f3c1e-8b7a-4e2d-9c6b-5a4f3e2d1c0b";

// SetUp only registers the device; each test makes its own core afterwards.
class TqCoreDocumentsTest : public tq::testing::TqCoreFixture {
 protected:
  void SetUp() override { register_device(); }

  static std::string document_path(std::string_view tail) {
    return "/v1/documents/" + std::string(kDoc) + "/" + std::string(tail);
  }
};

TEST_F(TqCoreDocumentsTest, AnAttachmentIsSavedWhereChosenAndABadIdIsRejected) {
  firm_.always("GET", document_path("content"), Reply{.status = 200, .body = "%PDF-1.7"});
  auto core = make_core();
  const auto destination = dir_.file("Downloads") / "letter.pdf";

  // Success answers the path that was written, so the host gets back the destination it chose.
  EXPECT_EQ(core->download_document(std::string(kDoc), destination.string()).get(), destination.string());
  EXPECT_EQ(tq::testing::read_file(destination), "%PDF-1.7");
  EXPECT_EQ(core->download_document("letter", destination.string()).get(),
            std::unexpected(FfiError::rejected("That attachment can't be opened.")));
}

TEST_F(TqCoreDocumentsTest, PreviewsArriveAsReadyRenderingOrUnavailable) {
  auto core = make_core();
  firm_.always("GET", document_path("preview"),
               Reply{.status = 200, .headers = {{"Content-Type", "image/webp"}}, .body = "RIFF"});
  EXPECT_EQ(core->document_thumbnail(std::string(kDoc)).get(),
            tq::ThumbnailResult(tq::ThumbnailReady{{'R', 'I', 'F', 'F'}}));
  // Setting always again replaces the earlier reply for this route. A 202 means the image is still
  // being made and arrives as Rendering.
  firm_.always("GET", document_path("preview"), Reply::json(202, "{}"));
  EXPECT_EQ(core->document_thumbnail(std::string(kDoc)).get(), tq::ThumbnailResult(tq::ThumbnailRendering{}));
  // A malformed id is reported as Unavailable here, where a download would be rejected with a
  // sentence.
  EXPECT_EQ(core->document_thumbnail("not-a-uuid").get(), tq::ThumbnailResult(tq::ThumbnailUnavailable{}));
}

TEST_F(TqCoreDocumentsTest, SignatureRequestsAreAnsweredByIdAndTheirRefusalsAreRejected) {
  auto core = make_core();
  firm_.always("POST", "/v1/signature-requests", Reply::json(201, R"({"id":"sr-1"})"));
  // Creating succeeds but sending is refused, so the outcome of each request below depends on
  // whether it goes on to the send step.
  firm_.always("POST", "/v1/signature-requests/sr-1/send", Reply::json(400, R"({"code":"no_fields"})"));
  const std::vector<tq::FieldInputRecord> fields{{0, "signature", 1, 10, 10, 20, 5}};
  const tq::ReminderInput reminders{true, 3, 2};

  // Asks for one signer of the given kind; the send flag decides whether the created request is
  // also sent.
  const auto ask = [&](std::string kind, std::optional<std::string> contact, bool send) {
    return core->request_signature(std::string(kDoc), {{std::move(kind), std::move(contact)}}, fields, "Hi",
                                   reminders, send);
  };

  // Without sending, the id from the create reply is the answer and the failing send route does
  // not matter.
  EXPECT_EQ(ask("firm", std::nullopt, false).get(), "sr-1");
  // Signer kinds are matched by exact case, so "Firm" is unknown although "firm" is accepted.
  EXPECT_EQ(ask("Firm", std::nullopt, true).get(), std::unexpected(FfiError::rejected("unknown signer kind 'Firm'")));
  const auto sent = ask("contact", "c-1", true).get();
  ASSERT_FALSE(sent);
  // The request sr-1 already exists when its send fails, so the error carries the service's reply
  // and also tells the user that a draft was kept.
  EXPECT_EQ(sent.error(), FfiError::rejected(R"(http 400: {"code":"no_fields"} (your request was saved as a draft )"
                                             "\u2014 fix the problem and send it from the hub)"));
}

}  // namespace
