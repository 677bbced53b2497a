/*
 * Pins the one-line JSON form of an IpcMessage. to_line writes version, kind and payload as
 * compact JSON closed by a newline, and from_line turns a line back into a message or yields an
 * empty optional. One test fixes the exact bytes written, a round trip ties both directions
 * together, and the rest fix which lines are accepted and what survives of the payload.
 */
#include "tq/drived/ipc_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tq::drived {
namespace {

TEST(IpcMessage, WritesOneCompactLineWithKeysInOrder) {
  const IpcMessage captured{1, "print.captured", {{"title", "Invoice 7"}, {"pages", 2}}};
  // The outer keys keep the order v, kind, payload, which is not alphabetical, while the payload's
  // keys come out sorted: title is given first, yet pages is written first.
  EXPECT_EQ(captured.to_line(), "{\"v\":1,\"kind\":\"print.captured\",\"payload\":{\"pages\":2,\"title\":\"Invoice 7\"}}\n");

  // A newline inside kind must be written as an escape, so that the only raw newline is the one
  // that ends the message.
  const IpcMessage awkward{1, "say \"hi\"\nthen go", nullptr};
  EXPECT_EQ(awkward.to_line(), "{\"v\":1,\"kind\":\"say \\\"hi\\\"\\nthen go\",\"payload\":null}\n");
}

TEST(IpcMessage, ReadsWhatItWrites) {
  const IpcMessage message{1, "print.captured", {{"paths", {"/a b", "/\u00e9"}}, {"n", 1.5}}};
  EXPECT_EQ(IpcMessage::from_line(message.to_line()), message);
}

TEST(IpcMessage, ReadsOnlyVersionOneObjectsWithAllThreeKeys) {
  struct Case {
    const char* line;
    bool reads;
  };
  // Repeated keys are refused at the top level but allowed inside the payload. The version must be
  // the integer 1: 1.0 and "1" fail, and so does 257, which would pass if it were cut to eight
  // bits before the comparison.
  const Case cases[] = {
      {"{\"v\":1,\"kind\":\"k\",\"payload\":{}}", true},
      {"  {\"v\":1,\"kind\":\"k\",\"payload\":{}} \r", true},
      {"\u00a0{\"v\":1,\"kind\":\"k\",\"payload\":{}}\u2003", true},
      {"{\"payload\":[1],\"kind\":\"k\",\"v\":1}", true},
      {"{\"v\":1,\"kind\":\"k\",\"payload\":null,\"extra\":true}", true},
      {"{\"v\":1,\"kind\":\"k\",\"payload\":{\"a\":1,\"a\":2}}", true},
      {"{\"v\":1,\"kind\":\"k\",\"payload\":[{\"b\":{\"c\":1,\"c\":2}}]}", true},
      {"{\"v\":1,\"v\":1,\"kind\":\"k\",\"payload\":{}}", false},
      {"{\"v\":1,\"kind\":\"k\",\"payload\":{},\"payload\":{}}", false},
      {"{\"v\":2,\"kind\":\"k\",\"payload\":{}}", false},
      {"{\"v\":0,\"kind\":\"k\",\"payload\":{}}", false},
      {"{\"v\":257,\"kind\":\"k\",\"payload\":{}}", false},
      {"{\"v\":-1,\"kind\":\"k\",\"payload\":{}}", false},
      {"{\"v\":1.0,\"kind\":\"k\",\"payload\":{}}", false},
      {"{\"v\":\"1\",\"kind\":\"k\",\"payload\":{}}", false},
      {"{\"v\":1,\"kind\":7,\"payload\":{}}", false},
      {"{\"v\":1,\"kind\":\"k\"}", false},
      {"{\"v\":1,\"kind\":\"share.files\",\"paths\":[\"/a\"]}", false},
      {"{\"v\":1,\"kind\":\"k\",\"payload\":{}}{\"v\":1,\"kind\":\"k\",\"payload\":{}}", false},
      {"[1,\"k\",{}]", false},
      {"{\"v\":1,\"kind\":\"k\",\"payload\":", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IpcMessage::from_line(c.line).has_value(), c.reads) << c.line;
  }
}

TEST(IpcMessage, KeepsThePayloadAndIgnoresExtraKeys) {
  const auto read = IpcMessage::from_line("{\"extra\":1,\"kind\":\"print.captured\",\"payload\":{\"a\":[true]},\"v\":1}");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (IpcMessage{1, "print.captured", {{"a", {true}}}}));
}

TEST(IpcMessage, APayloadThatRepeatsAKeyKeepsItsLastValue) {
  const auto read = IpcMessage::from_line(
      R"({"v":1,"kind":"print.captured","payload":{"title":"Draft","pages":[{"n":1,"n":2}],"title":"Invoice 7"}})");
  ASSERT_TRUE(read);
  // The last value wins at both depths: n goes from 1 to 2 inside the array, and title from Draft
  // to Invoice 7.
  EXPECT_EQ(read->payload, nlohmann::json::parse(R"({"title":"Invoice 7","pages":[{"n":2}]})"));
}

}  // namespace
}  // namespace tq::drived
