#pragma once

// The commands the demo's service takes on its input, one a line, each answered with one line:
//   change            adds a document to a client's folder: "added <client>/<folder>/<name>"
//   documents PATH    the documents the service holds in the folder at "<client>/<folder>...":
//                     "documents in PATH: "<name>", ..." or "no folder PATH"
// Anything else is answered "unknown command: ...".

#include <istream>
#include <ostream>

#include "demo_firm.hpp"

namespace zarvel::demo {

// Answers the commands until the input ends.
void answer_commands(DemoFirm& firm, std::istream& in, std::ostream& out);

}  // namespace zarvel::demo
