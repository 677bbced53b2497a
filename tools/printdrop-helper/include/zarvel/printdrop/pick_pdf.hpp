#pragma once

// Finding the printed PDF among the arguments the print dialog passes.

#include <optional>
#include <string>
#include <vector>

namespace zarvel::printdrop {

// The first argument that ends in ".pdf" in any case and names a regular file; else the first
// that names a regular file and does not end in "/"; else none.
std::optional<std::string> pick_pdf(const std::vector<std::string>& arguments);

}  // namespace zarvel::printdrop
