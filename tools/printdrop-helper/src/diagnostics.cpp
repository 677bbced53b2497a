/*
 * Joins prefix, message and line feed first, so a single fwrite call carries the whole line.
 */
#include "zarvel/printdrop/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace zarvel::printdrop {

void report(std::string_view message) {
  std::string line = "printdrop-helper: ";
  line.append(message).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zarvel::printdrop
