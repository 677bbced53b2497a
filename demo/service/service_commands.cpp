/*
 * Answers text commands from a DemoFirm, one line in and one line out, flushing each answer so
 * that a reader on a pipe is not left waiting.
 */
#include "service_commands.hpp"

#include <string>
#include <string_view>

namespace zarvel::demo {

namespace {

std::string documents_answer(const DemoFirm& firm, std::string_view path) {
  const auto names = firm.documents_in(path);
  // No list means no such folder; an empty list still gets the heading, which then ends at the
  // colon.
  if (!names) return "no folder " + std::string(path);
  std::string answer = "documents in " + std::string(path) + ":";
  std::string_view separator = " ";
  for (const auto& name : *names) {
    answer += std::string(separator) + "\"" + name + "\"";
    separator = ", ";
  }
  return answer;
}

}  // namespace

void answer_commands(DemoFirm& firm, std::istream& in, std::ostream& out) {
  // The trailing space is part of the match, so a bare "documents" is an unknown command.
  constexpr std::string_view kDocuments = "documents ";
  for (std::string line; std::getline(in, line);) {
    if (line == "change") {
      out << "added " << firm.add_document_on_the_service() << std::endl;
    } else if (line.starts_with(kDocuments)) {
      out << documents_answer(firm, std::string_view(line).substr(kDocuments.size())) << std::endl;
    } else {
      out << "unknown command: " << line << std::endl;
    }
  }
}

}  // namespace zarvel::demo
