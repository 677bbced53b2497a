// Message bodies between typed text and the rich-text document, in both directions.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tq/api/messages/rich_text.hpp"
#include "tq/base/json_writer.hpp"

namespace tq::api {
namespace {

using nlohmann::json;

json doc(json content) { return json{{"type", "doc"}, {"content", std::move(content)}}; }
json text(std::string characters) { return json{{"type", "text"}, {"text", std::move(characters)}}; }
// Content is passed through json::array because nlohmann::json turns a braced list of pairs that
// start with a string into an object, and may take braces around one value as a copy of it.
json node(std::string type, json content) { return json{{"type", std::move(type)}, {"content", std::move(content)}}; }
json paragraph(std::string characters) { return node("paragraph", json::array({text(std::move(characters))})); }
json item(json content) { return node("listItem", std::move(content)); }
json ordered(json attrs, json items) {
  auto list = node("orderedList", std::move(items));
  // A null attrs leaves the key out altogether, which the "no attrs" case needs.
  if (!attrs.is_null()) list["attrs"] = std::move(attrs);
  return list;
}
json mention(json attrs) { return json{{"type", "mention"}, {"attrs", std::move(attrs)}}; }

// Both \n and \r\n end a line. Breaks at the outer ends are dropped, as are blanks at the end of a
// line, tab and no-break space included, while leading spaces stay.
TEST(TextToDoc, WritesOneParagraphPerLineWithoutOuterBreaksAndTrailingSpace) {
  struct Case {
    std::string typed;
    std::string written;
  };
  // The first case loses its outer breaks, leaving three lines: Hello, an empty one, and world
  // with its two leading spaces. An empty line becomes a paragraph without a content key. Two
  // spaces alone are still a line and give one such paragraph, whereas nothing but breaks gives an
  // empty content array.
  const Case cases[] = {
      {"\r\n\r\nHello  \n\n  world\n\n",
       R"({"content":[{"content":[{"text":"Hello","type":"text"}],"type":"paragraph"},{"type":"paragraph"},)"
       R"({"content":[{"text":"  world","type":"text"}],"type":"paragraph"}],"type":"doc"})"},
      {"", R"({"content":[],"type":"doc"})"},
      {"\n\r\n", R"({"content":[],"type":"doc"})"},
      {"a\r\nb \t\u00a0", R"({"content":[{"content":[{"text":"a","type":"text"}],"type":"paragraph"},)"
                          R"({"content":[{"text":"b","type":"text"}],"type":"paragraph"}],"type":"doc"})"},
      {"  ", R"({"content":[{"type":"paragraph"}],"type":"doc"})"},
  };
  // Keys come out in alphabetical order, because nlohmann::json keeps its objects in a std::map,
  // so content stands before type in the expected text.
  for (const auto& c : cases) EXPECT_EQ(base::to_compact_json(text_to_doc(c.typed)), c.written) << c.typed;
}

// Blocks are joined by line breaks. Inside a list item the first line follows the marker and later
// lines get three spaces, which also places the bullet of a nested list; a paragraph put straight
// in a list gets a bullet but no such indent. Text straight under the document leaves an empty
// line in its place.
TEST(DocToText, RendersBlocksListsAndMentions) {
  struct Case {
    const char* name;
    json document;
    std::string text;
  };
  const auto two_items = json::array({item(json::array({paragraph("a")})), item(json::array({paragraph("b")}))});
  // Numbering starts at a signed 64-bit integer in start, so -2 gives -2 and -1. A fraction, a
  // string, a value beyond that range or no attrs starts it at 1, and after the highest number it
  // wraps to the lowest. A mention whose label is missing or not a string reads @someone, but an
  // empty label leaves a bare @.
  const Case cases[] = {
      {"hard break splits a paragraph",
       doc(json::array({node("paragraph", json::array({text("a"), json{{"type", "hardBreak"}}, text("b")}))})), "a\nb"},
      {"nested bullet list",
       doc(json::array({node("bulletList",
                             json::array({item(json::array({paragraph("one")})),
                                          item(json::array({paragraph("p"), node("bulletList", json::array({item(
                                                                                    json::array({paragraph("x")}))}))}))}))})),
       "\u2022 one\n\u2022 p\n   \u2022 x"},
      {"ordered from 3", doc(json::array({ordered(json{{"start", 3}}, two_items)})), "3. a\n4. b"},
      {"ordered from -2", doc(json::array({ordered(json{{"start", -2}}, two_items)})), "-2. a\n-1. b"},
      {"ordered from 0", doc(json::array({ordered(json{{"start", 0}}, two_items)})), "0. a\n1. b"},
      {"fractional start", doc(json::array({ordered(json{{"start", 2.5}}, two_items)})), "1. a\n2. b"},
      {"start as text", doc(json::array({ordered(json{{"start", "3"}}, two_items)})), "1. a\n2. b"},
      {"start beyond 64 bits", doc(json::array({ordered(json{{"start", 18446744073709551615ull}}, two_items)})),
       "1. a\n2. b"},
      {"no attrs", doc(json::array({ordered(nullptr, two_items)})), "1. a\n2. b"},
      {"start at the top does not fail",
       doc(json::array({ordered(json{{"start", INT64_MAX}}, two_items)})), "9223372036854775807. a\n-9223372036854775808. b"},
      {"hard break inside an item is indented",
       doc(json::array({node("bulletList", json::array({item(json::array({node(
                                                "paragraph", json::array({text("a"), json{{"type", "hardBreak"}},
                                                                          text("b")}))}))}))})),
       "\u2022 a\n   b"},
      {"paragraph straight in a list",
       doc(json::array({node("bulletList", json::array({node("paragraph", json::array({text("a"), json{{"type", "hardBreak"}},
                                                                                      text("b")}))}))})),
       "\u2022 a\nb"},
      {"item outside a list",
       doc(json::array({item(json::array({paragraph("a"), paragraph("b")}))})), "a\n   b"},
      {"text straight under doc", doc(json::array({text("lost"), paragraph("kept")})), "\nkept"},
      {"mentions", doc(json::array({node("paragraph", json::array({mention(json{{"label", "Ana"}}), text(" "),
                                                                    mention(json{{"label", 7}}), text(" "),
                                                                    mention(json::object()), text(" "),
                                                                    mention(json{{"label", ""}})}))})),
       "@Ana @someone @someone @"},
      {"heading renders like a paragraph", doc(json::array({node("heading", json::array({text("Title")}))})), "Title"},
      {"blockquote adds nothing", doc(json::array({node("blockquote", json::array({paragraph("q")}))})), "q"},
      {"trailing blank lines dropped, leading kept",
       doc(json::array({node("paragraph", json::array()), paragraph("a"), node("paragraph", json::array()),
                        paragraph("   ")})),
       "\na"},
      {"null", json(nullptr), ""},
      {"a string", json("hello"), ""},
      {"an array", json::array({paragraph("a")}), ""},
  };
  // The last three cases are no JSON objects at all and must render as empty text instead of
  // throwing.
  for (const auto& c : cases) EXPECT_EQ(doc_to_text(c.document), c.text) << c.name;
}

// The round trip holds because these samples have no outer line breaks and no blanks at a line's
// end, which text_to_doc would drop.
TEST(RichText, TypedTextComesBackAsTyped) {
  for (const std::string typed : {"Hello", "line one\n\n  indented", "", "\u00fc\u00df \U0001F600"}) {
    EXPECT_EQ(doc_to_text(text_to_doc(typed)), typed);
  }
}

}  // namespace
}  // namespace tq::api
