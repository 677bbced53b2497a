/*
 * Picks the PDF in two passes, so a later argument with the right suffix beats an earlier file
 * without it: of the existing files "notes" and "Job.PDF", the second is chosen.
 */
#include "zarvel/printdrop/pick_pdf.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zarvel::printdrop {

namespace {

// The error_code overload makes a failed lookup count as false instead of throwing.
bool names_regular_file(const std::string& argument) {
  std::error_code error;
  return std::filesystem::is_regular_file(argument, error);
}

// Lowers ASCII letters only, independent of the locale, on its own copy.
bool has_pdf_suffix(std::string argument) {
  std::transform(argument.begin(), argument.end(), argument.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return argument.ends_with(".pdf");
}

}  // namespace

std::optional<std::string> pick_pdf(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (has_pdf_suffix(argument) && names_regular_file(argument)) return argument;
  }
  for (const auto& argument : arguments) {
    if (!argument.ends_with('/') && names_regular_file(argument)) return argument;
  }
  return std::nullopt;
}

}  // namespace zarvel::printdrop
