/*
 * Converts between plain text and the rich-text document tree of chat messages. text_to_doc makes
 * one paragraph per line. doc_to_text walks the tree with blocks, which appends finished lines to
 * a shared list and passes a list marker down to the first line of each item, while inline_text
 * gathers the text inside a block. Nodes of an unknown type are not an error: their children are
 * still read for text.
 */
#include "tq/api/messages/rich_text.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

constexpr std::string_view kBullet = "\u2022 ";
// Three columns, the width of "1. ", for the lines of an item after its first.
constexpr std::string_view kIndent = "   ";

json paragraph(std::string_view line) {
  json node = {{"type", "paragraph"}};
  // An empty line becomes a paragraph with no "content" key, not one that holds an empty text
  // node.
  if (!line.empty()) node["content"] = json::array({json{{"text", std::string(line)}, {"type", "text"}}});
  return node;
}

// The view points into the node, so it is valid only while the node lives unchanged. A missing
// type reads as empty and falls to the generic branches.
std::string_view type_of(const json& node) {
  if (!node.is_object()) return {};
  const auto type = node.find("type");
  if (type == node.end() || !type->is_string()) return {};
  return type->get_ref<const std::string&>();
}

const json* children_of(const json& node) {
  if (!node.is_object()) return nullptr;
  const auto content = node.find("content");
  if (content == node.end() || !content->is_array()) return nullptr;
  return &*content;
}

const json* attribute(const json& node, const char* name) {
  if (!node.is_object()) return nullptr;
  const auto attrs = node.find("attrs");
  if (attrs == node.end() || !attrs->is_object()) return nullptr;
  const auto value = attrs->find(name);
  return value == attrs->end() ? nullptr : &*value;
}

// "attrs"."start" when it is an integer within the signed 64-bit range, else 1.
std::int64_t list_start(const json& node) {
  const auto* start = attribute(node, "start");
  if (start == nullptr) return 1;
  // is_number_integer is true for unsigned values too, so they are excluded here and get their own
  // range check below.
  if (start->is_number_integer() && !start->is_number_unsigned()) return start->get<std::int64_t>();
  if (start->is_number_unsigned() && start->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(start->get<std::uint64_t>());
  }
  return 1;
}

// The number of item `index` of a list starting at `start`; past the top of the range the
// numbers wrap around rather than fail.
std::string ordinal_marker(std::int64_t start, std::size_t index) {
  // Added as unsigned because signed overflow would be undefined. A start of 3 and an index of 2
  // give "5. ".
  const auto number = static_cast<std::int64_t>(static_cast<std::uint64_t>(start) + index);
  return std::to_string(number) + ". ";
}

void inline_text(const json& node, std::string& out) {
  const auto type = type_of(node);
  if (type == "text") {
    const auto text = node.find("text");
    if (text != node.end() && text->is_string()) out += text->get_ref<const std::string&>();
  } else if (type == "hardBreak") {
    // generic_block later splits on this newline, so a hard break ends up as a new line of the
    // result.
    out += '\n';
  } else if (type == "mention") {
    const auto* label = attribute(node, "label");
    out += '@';
    out += label != nullptr && label->is_string() ? label->get_ref<const std::string&>() : "someone";
  } else if (const auto* children = children_of(node)) {
    for (const auto& child : *children) inline_text(child, out);
  }
}

void blocks(const json& node, Lines& lines, const std::optional<std::string>& marker);

// Children are rendered without a marker and prefixed here, so nesting adds up: an item "a"
// holding a bullet list with "b" gives "• a" and then "   • b".
void list_item(const json* children, Lines& lines, const std::optional<std::string>& marker) {
  if (children == nullptr) return;
  // Kept across the children, so the marker goes to the first line of the whole item and not to
  // that of each child.
  bool first = true;
  for (const auto& child : *children) {
    Lines rendered;
    blocks(child, rendered, std::nullopt);
    for (auto& line : rendered) {
      lines.push_back((first ? marker.value_or("") : std::string(kIndent)) + line);
      first = false;
    }
  }
}

void generic_block(const json* children, Lines& lines, const std::optional<std::string>& marker) {
  std::string text;
  if (children != nullptr) {
    for (const auto& child : *children) inline_text(child, text);
  }
  std::size_t begin = 0;
  bool first = true;
  // Runs at least once, so an empty block still gives one line, which keeps blank lines between
  // paragraphs. "a\nb" gives two lines, with the marker on the first only.
  for (;;) {
    const auto end = text.find('\n', begin);
    const auto piece = std::string_view(text).substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    lines.push_back((first ? marker.value_or("") : std::string()) + std::string(piece));
    first = false;
    if (end == std::string::npos) break;
    begin = end + 1;
  }
}

void blocks(const json& node, Lines& lines, const std::optional<std::string>& marker) {
  const auto type = type_of(node);
  const auto* children = children_of(node);
  if (type == "doc" || type == "blockquote") {
    if (children != nullptr) {
      for (const auto& child : *children) blocks(child, lines, marker);
    }
  } else if (type == "bulletList") {
    if (children != nullptr) {
      // The marker passed in is not used: a list gives its own to each of its children.
      for (const auto& child : *children) blocks(child, lines, std::string(kBullet));
    }
  } else if (type == "orderedList") {
    const auto start = list_start(node);
    if (children != nullptr) {
      for (std::size_t index = 0; index < children->size(); ++index) {
        blocks((*children)[index], lines, ordinal_marker(start, index));
      }
    }
  } else if (type == "listItem") {
    list_item(children, lines, marker);
  } else {
    generic_block(children, lines, marker);
  }
}

}  // namespace

// "a\r\n\nb\n" gives three paragraphs: "a", an empty one and "b". Text made only of line breaks,
// or none, gives a doc with empty content.
json text_to_doc(std::string_view text) {
  const auto first = text.find_first_not_of("\r\n");
  const auto last = text.find_last_not_of("\r\n");
  auto content = json::array();
  if (first != std::string_view::npos) {
    auto rest = text.substr(first, last - first + 1);
    for (;;) {
      const auto end = rest.find('\n');
      auto line = rest.substr(0, end);
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      content.push_back(paragraph(base::trim_end_white_space(line)));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return json{{"content", std::move(content)}, {"type", "doc"}};
}

// Blank lines are dropped at the end but kept at the start and in between. A value that is no
// document, such as null, gives an empty string.
std::string doc_to_text(const json& doc) {
  Lines lines;
  blocks(doc, lines, std::nullopt);
  while (!lines.empty() && base::is_blank(lines.back())) lines.pop_back();
  std::string text;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (index > 0) text += '\n';
    text += lines[index];
  }
  return text;
}

}  // namespace tq::api
