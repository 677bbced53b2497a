/*
 * Drives one share from the request's attachments to its end: URLs are collected, copied into the
 * spool, and their paths sent over the socket. Each way out of the run ends the request and
 * returns at once, which keeps it from being ended twice.
 */
#include "zarvel/share/share_flow.hpp"

#include "zarvel/handoff/ipc_message.hpp"
#include "zarvel/handoff/product.hpp"
#include "zarvel/handoff/share_handoff.hpp"
#include "zarvel/handoff/socket_line.hpp"
#include "zarvel/share/file_urls.hpp"
#include "zarvel/share/share_stager.hpp"

namespace zarvel::share {

namespace {

const std::string product(handoff::product_name);

// Falls through to the general sentence for a spool folder failure, whose error code is not shown.
// An alternative added to StageFailure would land there too.
std::string sentence_for(const StageFailure& failure) {
  if (const auto* refused = std::get_if<Refused>(&failure)) return refused->message;
  if (const auto* none_staged = std::get_if<CouldNotStage>(&failure)) return none_staged->message;
  return "That couldn't be sent to " + product + ".";
}

std::string finish_sending_sentence(std::size_t staged) {
  return "Open " + product + " to finish sending " + std::to_string(staged) + " file" + (staged == 1 ? "" : "s") + ".";
}

}  // namespace

bool send_share_files(std::vector<std::string> paths, const std::string& socket_path) {
  auto line = handoff::share_files_line(std::move(paths));
  return line && handoff::write_socket_line(*line, socket_path);
}

void cancel_share(tq::platform::ExtensionContext& context, std::string_view extension_identifier,
                  std::string sentence) {
  context.cancel_request({.domain = std::string(extension_identifier) + ".share",
                          .code = 1,
                          .localized_description = std::move(sentence)});
}

void run_share(tq::platform::ExtensionContext* context, std::string_view extension_identifier) {
  if (context == nullptr) return;
  auto urls = collect_file_urls(*context);
  auto spool_container = handoff::group_container();
  auto socket_container = handoff::group_container();
  if (!spool_container || !socket_container) {
    return cancel_share(*context, extension_identifier, product + " isn't set up on this Mac.");
  }
  // Runs only once both containers are known, so a missing group leaves no copies behind.
  auto staged = stage_files(urls, handoff::spool_dir(*spool_container));
  if (!staged) return cancel_share(*context, extension_identifier, sentence_for(staged.error()));
  // Staged files stay in the spool either way: the app finds them when it next drains it.
  if (send_share_files(*staged, handoff::socket_path(*socket_container))) return context->complete_request();
  // The paths went to send_share_files as a copy, so the size is still right here. It counts
  // staged files, not shared ones: five shared with two skipped reads "3 files".
  cancel_share(*context, extension_identifier, finish_sending_sentence(staged->size()));
}

}  // namespace zarvel::share
