/*
 * Turns the callback-style loading of shared attachments into a plain blocking call, then walks
 * the request's items and gathers the URLs that come back.
 */
#include "zarvel/share/file_urls.hpp"

#include <future>
#include <memory>

namespace zarvel::share {

namespace platform = tq::platform;

std::optional<platform::Url> load_file_url(platform::ItemProvider& provider) {
  // The completion owns the promise, so it stays alive until the provider's thread is done.
  auto answer = std::make_shared<std::promise<platform::ItemProvider::Answer>>();
  auto arrived = answer->get_future();
  provider.load_item(platform::file_url_type,
                     [answer](platform::ItemProvider::Answer loaded) { answer->set_value(std::move(loaded)); });
  // Blocks without a time limit until the completion has set the promise, so the provider has to
  // answer from another thread or before load_item returns.
  auto item = arrived.get();
  if (!item) return std::nullopt;
  if (const auto* url = std::get_if<platform::Url>(&*item)) return *url;
  if (const auto* data = std::get_if<std::vector<std::uint8_t>>(&*item)) {
    return platform::Url::from_data_representation(*data);
  }
  return std::nullopt;
}

std::vector<platform::Url> collect_file_urls(const platform::ExtensionContext& context) {
  std::vector<platform::Url> urls;
  for (const auto& input : context.input_items()) {
    const auto* item = std::get_if<platform::ExtensionItem>(&input);
    if (item == nullptr) continue;
    for (const auto& attachment : item->attachments) {
      if (!attachment->has_item_conforming_to(platform::file_url_type)) continue;
      // An attachment that yields no URL is dropped silently, so the result may be shorter than
      // the list of attachments, or empty.
      if (auto url = load_file_url(*attachment)) urls.push_back(std::move(*url));
    }
  }
  return urls;
}

}  // namespace zarvel::share
