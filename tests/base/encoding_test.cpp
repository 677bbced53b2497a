/*
 * Pins the exact text the hex, base64, form and percent encoders produce, and which input the hex
 * and base64 decoders accept. The cases share no state and mostly run tables of input and expected
 * text. A decoder answers refused input with an empty result, which the tests read as false.
 */
#include "tq/base/encoding.hpp"

#include <gtest/gtest.h>

#include "tq/base/sha256.hpp"

namespace tq::base {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const Bytes bytes{0x00, 0x7F, 0xAB, 0xFF};
  EXPECT_EQ(hex_encode(bytes), "007fabff");
  EXPECT_EQ(hex_decode("007fabff"), bytes);
  EXPECT_EQ(hex_decode("007FABFF"), bytes);
  EXPECT_EQ(hex_decode(""), Bytes{});
  // Covers an odd number of digits, letters past f, and spaces, which are refused rather than
  // skipped.
  for (const char* invalid : {"0", "abc", "0g", "zz", " 00", "00 "}) {
    EXPECT_FALSE(hex_decode(invalid)) << invalid;
  }
}

// The test vectors of RFC 4648, section 10.
TEST(Base64, MatchesTheRfcVectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto decoded = base64_decode(encoded);
    // Stops here on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(Base64, UrlAlphabetWithoutPaddingRoundTrips) {
  // The first three bytes split into the six-bit values 62, 63, 62, 63, the two digits on which
  // the alphabets differ: "+/+/" against "-_-_". The two bytes left over need one "=" when padded.
  const Bytes bytes{0xFB, 0xFF, 0xBF, 0x00, 0x3E};
  EXPECT_EQ(base64_encode(bytes), "+/+/AD4=");
  const auto url = base64_encode(bytes, Base64Alphabet::url, Base64Padding::unpadded);
  EXPECT_EQ(url, "-_-_AD4");
  EXPECT_EQ(base64_decode(url, Base64Alphabet::url, Base64Padding::unpadded), bytes);
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::url, Base64Padding::padded), "-_-_AD4=");
  // Lengths 0 to 39 meet each remainder modulo 3, and so each amount of padding, in all four
  // forms.
  for (std::size_t length = 0; length < 40; ++length) {
    Bytes all(length);
    // The cast wraps modulo 256: i = 6 gives 233 and i = 7 gives 270, stored as 14.
    for (std::size_t i = 0; i < length; ++i) all[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (auto alphabet : {Base64Alphabet::standard, Base64Alphabet::url}) {
      for (auto padding : {Base64Padding::padded, Base64Padding::unpadded}) {
        EXPECT_EQ(base64_decode(base64_encode(all, alphabet, padding), alphabet, padding), all)
            << length;
      }
    }
  }
}

TEST(Base64, RefusesTextOutsideTheChosenForm) {
  // "Zh==" has the right shape, but one byte takes only the top two bits of its second digit. In
  // "g" (32, 100000) the four spare bits are zero; in "h" (33, 100001) they are not, so accepting
  // it would give "f" a second spelling.
  const char* padded_invalid[] = {
      "Zg", "Zg=", "Zg===", "Z===", "====", "Zh==", "Zm9v!", "Zm9-", "Zm 9v", "Zg==Zg=="};
  for (const char* text : padded_invalid) EXPECT_FALSE(base64_decode(text)) << text;
  // A lone "Z" carries six bits, too few for a byte.
  const char* url_unpadded_invalid[] = {"Zg==", "Z", "Zm9+", "Zh"};
  for (const char* text : url_unpadded_invalid) {
    EXPECT_FALSE(base64_decode(text, Base64Alphabet::url, Base64Padding::unpadded)) << text;
  }
}

// The PKCE example of RFC 7636, appendix B: the challenge is the unpadded base64url form of
// the verifier's SHA-256.
TEST(Base64, GivesThePkceChallengeOfTheRfcExample) {
  auto challenge = base64_encode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                                 Base64Alphabet::url, Base64Padding::unpadded);
  EXPECT_EQ(challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(FormEncoding, KeepsOnlyTheFormSafeBytes) {
  // A space turns into "+", so a literal "+" has to become %2B to stay distinct.
  EXPECT_EQ(form_urlencode_value("aZ09*-._ ~+/?&=%\xC3\xA9"),
            "aZ09*-._+%7E%2B%2F%3F%26%3D%25%C3%A9");
  // Pairs keep the order given, and an empty value still leaves its name and "=".
  EXPECT_EQ(form_urlencode({{"grant_type", "authorization_code"},
                            {"redirect_uri", "http://127.0.0.1:5000/cb"},
                            {"scope", "openid profile"},
                            {"empty", ""}}),
            "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcb"
            "&scope=openid+profile&empty=");
  EXPECT_EQ(form_urlencode({}), "");
}

// Unlike the form encoding above, a space becomes %20, "~" stays and "*" is escaped.
TEST(PercentEncoding, KeepsAValueInsideItsPathSegmentOrQueryValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"", ""},
      {"a/b", "a%2Fb"},
      {"..", ".."},
      {"a b+c", "a%20b%2Bc"},
      {"?#%", "%3F%23%25"},
      {"&=;", "%26%3D%3B"},
      {"\xC3\xA9", "%C3%A9"},
      {"*", "%2A"},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(encode_path_segment(text), encoded) << text;
    EXPECT_EQ(encode_query_value(text), encoded) << text;
  }
}

}  // namespace
}  // namespace tq::base
