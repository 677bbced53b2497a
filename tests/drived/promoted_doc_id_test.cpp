/*
 * Checks how an upload session's status turns into a document id or an ApiError. The status word
 * picks the outcome: promoted gives the id, rejected_conflict a conflict, and the other words
 * tried here an UploadEnded error. The detail text only adds to the message of an error.
 */
#include "uploads/promoted_doc_id.hpp"

#include <gtest/gtest.h>

namespace tq::drived {
namespace {

using api::ApiError;
using api::UploadStatus;

TEST(PromotedDocId, APromotedSessionAnswersItsDocument) {
  EXPECT_EQ(promoted_doc_id({"u-1", "promoted", "ignored", "d-1"}), "d-1");
}

TEST(PromotedDocId, APromotedSessionWithoutDocumentIsANetworkFailure) {
  auto result = promoted_doc_id({"u-1", "promoted", std::nullopt, std::nullopt});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError::network("promoted session carried no document id"));
  EXPECT_EQ(result.error().to_string(), "transport: promoted session carried no document id");
}

TEST(PromotedDocId, AConflictNamesTheUploadAndTheDetail) {
  auto result = promoted_doc_id({"u-2", "rejected_conflict", "version 4 is newer", std::nullopt});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            ApiError::conflict("upload u-2: someone else changed this document first \u2014 version 4 is newer"));
}

TEST(PromotedDocId, OtherStatusesEndTheUploadWithTheDetailAsReceived) {
  struct Case {
    UploadStatus status;
    std::string text;
  };
  // A detail made up only of blanks, the no-break space included, counts as none, so no dash is
  // added. Otherwise it is kept untrimmed, hence the two spaces before EICAR. The status is
  // compared case-sensitively: "Promoted" ends the upload even though it carries d-5.
  for (const auto& c : {
           Case{{"u-3", "rejected_infected", " \t\u00a0", std::nullopt}, "upload u-3 was rejected_infected"},
           Case{{"u-3", "rejected_infected", " EICAR test ", std::nullopt},
                "upload u-3 was rejected_infected \u2014  EICAR test "},
           Case{{"u-4", "expired", std::nullopt, std::nullopt}, "upload u-4 was expired"},
           Case{{"u-5", "Promoted", std::nullopt, "d-5"}, "upload u-5 was Promoted"},
           Case{{"u-6", "scanning", "", std::nullopt}, "upload u-6 was scanning"},
       }) {
    auto result = promoted_doc_id(c.status);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().kind(), ApiError::Kind::UploadEnded);
    EXPECT_EQ(result.error().to_string(), c.text);
  }
}

}  // namespace
}  // namespace tq::drived
