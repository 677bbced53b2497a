// The print helper's program, run by the print dialog's PDF menu with the document's title,
// its options and the path of the PDF it made.

#include <string>
#include <vector>

#include "zarvel/printdrop/print_helper.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zarvel::printdrop::run_print_helper(arguments);
}
