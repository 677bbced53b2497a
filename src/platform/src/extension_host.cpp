/*
 * Turns file arguments into a share request of one item with an attachment per file, and the
 * request's outcome into an exit status.
 */
#include "tq/platform/extension_host.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace tq::platform {

namespace {

std::shared_ptr<ItemProvider> file_url_provider(const std::filesystem::path& argument) {
  auto provider = std::make_shared<ItemProvider>();
  // The loader holds its own copy of the path and makes it absolute only when the item is loaded,
  // so a relative path is resolved against the working directory of that moment.
  provider->register_item(std::string(file_url_type), [argument]() -> ItemProvider::Answer {
    std::error_code error;
    auto absolute = std::filesystem::absolute(argument, error);
    if (error) return std::unexpected(error.message());
    return Url::file(absolute);
  });
  return provider;
}

}  // namespace

ExtensionContext share_request_for_files(std::span<char* const> file_arguments) {
  ExtensionItem item;
  for (const char* argument : file_arguments) item.attachments.push_back(file_url_provider(argument));
  std::vector<InputItem> items;
  items.emplace_back(std::move(item));
  return ExtensionContext(std::move(items));
}

int report_request_outcome(const ExtensionContext& context) {
  const auto& outcome = context.outcome();
  if (outcome && std::holds_alternative<ExtensionContext::Completed>(*outcome)) return 0;
  if (outcome) {
    auto sentence = std::get<ExtensionContext::Cancelled>(*outcome).error.localized_description + "\n";
    std::fwrite(sentence.data(), 1, sentence.size(), stderr);
  }
  // Reached by a cancelled request and also by one without an outcome, which prints nothing.
  return 1;
}

}  // namespace tq::platform
