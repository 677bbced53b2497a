/*
 * Pins the exact text of the keys that name uploads. A key is a form word, the byte length of its
 * first part, that part, the byte 0x1F and the second part. The tests compare whole keys, then the
 * prefix shared by one document's replace keys, then pairs that would be equal without the length
 * or the form word.
 */
#include "tq/drived/upload_key.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tq::drived {
namespace {

using namespace std::string_literals;

TEST(UploadKey, PrefixesTheFirstPartWithItsByteLength) {
  struct Case {
    std::string key;
    std::string expected;
  };
  for (const auto& c : {
           // The length counts UTF-8 bytes, so "é" gives 2. The literals are split after \x1F
           // where a hex digit follows, as "\x1F12" would read as one escape.
           Case{upload_key_panel("op-7", "Q1.pdf"), "panel:4:op-7\x1FQ1.pdf"},
           Case{upload_key_panel("a:b", "x"), "panel:3:a:b\x1Fx"},
           Case{upload_key_create("f1", "é.pdf"), "create:2:f1\x1F" "é.pdf"},
           Case{upload_key_create("é", "n"), "create:2:é\x1Fn"},
           Case{upload_key_create("", "name"), "create:0:\x1Fname"},
           Case{upload_key_create("p\x1F" "q", ""), "create:3:p\x1Fq\x1F"},
           Case{upload_key_replace("d-9", 12), "replace:3:d-9\x1F" "12"},
           Case{upload_key_replace("d-9", -5), "replace:3:d-9\x1F-5"},
           Case{upload_key_replace("d-9", 0), "replace:3:d-9\x1F" "0"},
           Case{upload_key_replace("d", std::numeric_limits<std::int64_t>::min()),
                "replace:1:d\x1F-9223372036854775808"},
       }) {
    EXPECT_EQ(c.key, c.expected);
  }
}

TEST(UploadKey, TheReplacePrefixOfADocumentBeginsItsKeysOnly) {
  const auto prefix = upload_key_replace_prefix("d-9");
  // "d-90" already differs at the length, replace:4 against replace:3.
  const struct {
    std::string key;
    bool under;
  } keys[] = {
      {upload_key_replace("d-9", 12), true},
      {upload_key_replace("d-9", -5), true},
      {upload_key_replace("d-90", 12), false},
      {upload_key_replace("d-", 912), false},
      {upload_key_create("d-9", "12"), false},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(k.key.starts_with(prefix), k.under);
  }
}

TEST(UploadKey, FormsNeverCollide) {
  // Both would read a, 0x1F, b, 0x1F, c; the lengths 1 and 3 tell them apart.
  EXPECT_NE(upload_key_create("a", "b\x1F" "c"), upload_key_create("a\x1F" "b", "c"));
  EXPECT_NE(upload_key_panel("x", "1"), upload_key_create("x", "1"));
}

}  // namespace
}  // namespace tq::drived
