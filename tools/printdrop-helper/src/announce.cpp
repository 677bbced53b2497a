/*
 * Delivers the print message over the app's socket. A first try comes before any launch, so an app
 * that answers is not started again. When every try fails, announce_print just returns, and its
 * caller gets no error.
 */
#include "zarvel/printdrop/announce.hpp"

#include <thread>

#include "tq/platform/app_launcher.hpp"
#include "zarvel/handoff/ipc_message.hpp"
#include "zarvel/handoff/product.hpp"
#include "zarvel/handoff/share_handoff.hpp"
#include "zarvel/handoff/socket_line.hpp"
#include "zarvel/printdrop/diagnostics.hpp"
#include "zarvel/printdrop/spool.hpp"

namespace zarvel::printdrop {

bool send_print_captured(const std::string& spooled_path, const std::string& title) {
  auto line = handoff::print_captured_line(spooled_path, title);
  auto base = helper_base_folder();
  // Both parts are needed: the message itself and the folder that holds the socket.
  if (!line || !base) return false;
  return handoff::write_socket_line(*line, (*base / handoff::socket_name).native());
}

void announce_print(const std::string& spooled_path, const std::string& title) {
  if (send_print_captured(spooled_path, title)) return;
  report("app not reachable; launching it to drain " + spooled_path);
  // A launcher that cannot be started changes nothing: the tries follow all the same.
  (void)tq::platform::launch_app_in_background(std::string(handoff::app_bundle_identifier));
  // Six pauses of half a second give the app about three seconds, besides the time the sends take.
  for (int attempt = 0; attempt < launch_retries; ++attempt) {
    std::this_thread::sleep_for(retry_pause);
    if (send_print_captured(spooled_path, title)) return;
  }
}

}  // namespace zarvel::printdrop
