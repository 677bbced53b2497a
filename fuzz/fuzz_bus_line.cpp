// Bytes a client of the local bus sends, cut into lines as the bus reads them, in chunks whose
// sizes the input's first bytes choose. Properties: the lines are exactly the text between line
// feeds (less a carriage return before one), and a line that reads as a message reads back the
// same from the one line it writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "ipc/line_buffer.hpp"
#include "tq/drived/ipc_message.hpp"

namespace {

using tq::fuzz::require;
using tq::drived::IpcMessage;

void check_line(std::string_view line) {
  const auto message = IpcMessage::from_line(line);
  if (!message) return;
  const auto written = message->to_line();
  require(written.find('\n') == written.size() - 1, "a message writes exactly one line");
  require(IpcMessage::from_line(written) == message, "a message reads back from its line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tq::fuzz::Input input(data, size);
  const std::size_t chunk = 1 + input.byte() % 64;
  const auto text = input.rest();

  tq::drived::ipc::LineBuffer buffer;
  std::string lines;
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    buffer.append(text.substr(at, chunk));
    while (const auto line = buffer.next_line()) {
      check_line(*line);
      lines.append(*line).append("\n");
    }
  }
  std::string expected;
  for (auto rest = text; rest.find('\n') != std::string_view::npos; rest.remove_prefix(rest.find('\n') + 1)) {
    auto line = rest.substr(0, rest.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    expected.append(line).append("\n");
  }
  require(lines == expected, "the lines are the text between line feeds");
  return 0;
}
