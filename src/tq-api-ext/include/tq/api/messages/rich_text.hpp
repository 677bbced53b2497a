#pragma once

// Message bodies travel as a rich-text document, a JSON tree of nodes; the host works with
// plain text. Both directions are pure and never fail.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tq::api {

// The document of a typed text: one "paragraph" per line (an empty line without "content"),
// line breaks at both ends dropped, trailing white space of each line dropped.
nlohmann::json text_to_doc(std::string_view text);

// The plain text of any JSON value: paragraphs and other blocks as lines, list items with
// their bullet or number and continuation lines indented by three spaces, mentions as
// "@label", trailing blank lines dropped. A value that is not a document gives "".
std::string doc_to_text(const nlohmann::json& doc);

}  // namespace tq::api
