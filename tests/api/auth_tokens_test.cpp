// The values of sign-in that need no peer: PKCE, the ID token's claims, the refresh memo's
// failures and the OAuth error classification, and "identity.json".

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "auth_testing.hpp"
#include "tq/api/auth/identity_file.hpp"
#include "tq/api/auth/pkce.hpp"
#include "tq/api/auth/refresh_memo.hpp"
#include "tq/api/auth/token_response.hpp"
#include "tq/base/sha256.hpp"

namespace tq::api {
namespace {

using namespace testing;

// Checks the derivation against an answer from outside the code. The generation test below
// compares `from_verifier` only with itself, so a wrong hash or encoding would pass there and fail
// here.
TEST(Pkce, DerivesTheChallengeFromTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(Pkce::from_verifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").challenge,
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Twenty rounds put a verifier and a state each into one set, so the test ends with 40 distinct
// values.
TEST(Pkce, GeneratesVerifiersAndStatesFromTwoRandomUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const Pkce pkce = Pkce::generate();
    const std::string state = random_token();
    for (const auto& value : {pkce.verifier, state}) {
      // Two 16-byte UUIDs are 32 bytes, or 256 bits; at 6 bits a character that takes 43
      // characters without padding.
      ASSERT_EQ(value.size(), 43u);
      const auto bytes = base::base64_decode(value, base::Base64Alphabet::url, base::Base64Padding::unpadded);
      ASSERT_TRUE(bytes.has_value()) << value;
      // A UUID keeps its version in the high half of byte 6. The second UUID starts at byte 16, so
      // its version is in byte 22.
      EXPECT_EQ((*bytes)[6] >> 4, 4) << "version of the first UUID";
      EXPECT_EQ((*bytes)[22] >> 4, 4) << "version of the second UUID";
      // `insert` reports false for a value already present, so a state equal to a verifier fails
      // as well as a repeat of its own kind.
      EXPECT_TRUE(seen.insert(value).second);
    }
    EXPECT_EQ(pkce.challenge, Pkce::from_verifier(pkce.verifier).challenge);
  }
}

TEST(IdTokenClaims, ReadsThePayloadBetweenTheFirstTwoPoints) {
  const nlohmann::json claims = {{"name", "Pat"}, {"email", "pat@example.test"}, {"sub", "1"}};
  const auto payload = testing::base64url(claims.dump());
  // Flattens the result to one string so that a rejected token ("none") stays distinct from an
  // accepted one that merely lacks a claim.
  const auto read = [](const std::string& token) {
    auto claims = id_token_claims(token);
    return claims ? claims->name.value_or("(no name)") + "|" + claims->email.value_or("(no email)") : "none";
  };
  EXPECT_EQ(read("header." + payload + ".signature"), "Pat|pat@example.test");
  // The signature part may be missing altogether, but without a point there is no payload to read,
  // as the next case shows.
  EXPECT_EQ(read("header." + payload), "Pat|pat@example.test");
  EXPECT_EQ(read(payload), "none");
  EXPECT_EQ(read("header." + payload + "=.signature"), "none") << "padding is not Base64url";
  EXPECT_EQ(read("header.!!!.signature"), "none");
  EXPECT_EQ(read("header." + testing::base64url("not json") + ".s"), "none");
  // A claim of the wrong type rejects the whole token, whereas a null claim counts as absent and
  // leaves the others readable.
  EXPECT_EQ(read("header." + testing::base64url(R"({"name":7})") + ".s"), "none");
  EXPECT_EQ(read("header." + testing::base64url(R"({"name":null,"email":"e"})") + ".s"), "(no name)|e");
}

TEST(ClassifyRefresh400, OnlyAnInvalidGrantErrorIsInvalidGrant) {
  EXPECT_EQ(classify_refresh_400(400, R"({"error":"invalid_grant","error_description":"gone"})"),
            GrantOutcome(InvalidGrant{}));
  // The code must match exactly, case included, inside a body that is a JSON document from end to
  // end: the last entry has the right error but text trailing after the object.
  const std::string declined[] = {R"({"error":"invalid_client"})", R"({"error":"INVALID_GRANT"})", "invalid_grant",
                                  "", R"({"error":1})", R"({"error":"invalid_grant"} x)"};
  for (const auto& body : declined) EXPECT_EQ(classify_refresh_400(400, body), GrantOutcome(Declined{400, body}));
}

// Unauthenticated, HTTP and keyring failures replay unchanged. The others come back as network
// errors whose message is the printed text of the original, so an I/O failure "disk full" becomes
// the network message "io: disk full".
TEST(RememberedFailure, KeepsWhatARefreshCanAnswerAndReplaysTheRestAsNetwork) {
  const std::pair<ApiError, ApiError> cases[] = {
      {ApiError::unauthenticated(), ApiError::unauthenticated()},
      {ApiError::http(500, "down"), ApiError::http(500, "down")},
      {ApiError::keyring("locked"), ApiError::keyring("locked")},
      {ApiError::network("timed out"), ApiError::network("transport: timed out")},
      {ApiError::io("disk full"), ApiError::network("io: disk full")},
      {ApiError::other(WrappedError("token response: bad")), ApiError::network("token response: bad")},
  };
  for (const auto& [failure, replay] : cases) EXPECT_EQ(RememberedFailure::of(failure).replay(), replay);
  // The prefix appears twice because the remembered message is already "transport: x" and printing
  // the replayed network error adds its own.
  EXPECT_EQ(RememberedFailure::of(ApiError::network("x")).replay().to_string(), "transport: transport: x");
}

// Reads the bytes unchanged; a file that cannot be opened yields an empty string.
std::string contents_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(IdentityFile, IsCompactJsonWithEmailFirstAndPrivateToTheUser) {
  testing::TempFolder data;
  const auto file = data.path() / "identity.json";
  ASSERT_TRUE(write_identity_file(data.path(), StoredIdentity{"Zo\u00eb \"Z\" Example", "zoe@example.test"}));
  EXPECT_EQ(contents_of(file), R"({"email":"zoe@example.test","staff_name":"Zo)" "\u00eb" R"( \"Z\" Example"})");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The mask drops the file type bits from `st_mode`, leaving the permissions: read and write for
  // the owner, nothing for anyone else.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(read_identity_file(data.path()), (StoredIdentity{"Zo\u00eb \"Z\" Example", "zoe@example.test"}));

  // Writes over the existing file. A missing name is stored as an explicit null, not left out.
  ASSERT_TRUE(write_identity_file(data.path(), StoredIdentity{std::nullopt, "only@example.test"}));
  EXPECT_EQ(contents_of(file), R"({"email":"only@example.test","staff_name":null})");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.path()), {}), 1) << "no temporary file is left";

  remove_identity_file(data.path());
  EXPECT_FALSE(std::filesystem::exists(file));
  // Removing a file that is already gone must be harmless.
  remove_identity_file(data.path());
  EXPECT_EQ(read_identity_file(data.path()), std::nullopt);
}

TEST(IdentityFile, AnUnreadableFileReadsAsNoIdentity) {
  testing::TempFolder data;
  // In order: empty, cut short, a name of the wrong type, and a duplicate key, which is refused
  // instead of letting one of the values win.
  for (const std::string text : {"", "{", R"({"staff_name":1})", R"({"email":"a","email":"b"})"}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // read; opening it also truncates what the previous round wrote.
    std::ofstream(data.path() / "identity.json", std::ios::binary) << text;
    EXPECT_EQ(read_identity_file(data.path()), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tq::api
