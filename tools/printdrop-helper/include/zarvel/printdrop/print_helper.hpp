#pragma once

// One run of the print helper over the arguments the print dialog passed.

#include <string>
#include <vector>

namespace zarvel::printdrop {

// `arguments` as a list for messages: ["a", "b"], each in double quotes with quotes,
// backslashes and control characters escaped; [] when there are none.
std::string format_argument_list(const std::vector<std::string>& arguments);

// Finds the PDF, settles the title, spools the PDF and announces it to the desktop app.
// Answers the exit status: 0 once the PDF is spooled, whether or not the app answered; 1 when
// no argument names a usable PDF or it could not be spooled (the reason is on standard error).
int run_print_helper(const std::vector<std::string>& arguments);

}  // namespace zarvel::printdrop
