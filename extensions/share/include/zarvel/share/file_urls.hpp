#pragma once

// Finding the files among what the user shared.

#include <optional>
#include <vector>

#include "tq/platform/extension_context.hpp"
#include "tq/platform/item_provider.hpp"
#include "tq/platform/url.hpp"

namespace zarvel::share {

// Asks `provider` for its file URL and waits for the answer: a URL is taken as it is, data is
// read as a URL's data representation; anything else, no item or an error gives none.
std::optional<tq::platform::Url> load_file_url(tq::platform::ItemProvider& provider);

// The file URLs of the request's extension items, in order: of each item's attachments those
// that offer a file URL, loaded one after another.
std::vector<tq::platform::Url> collect_file_urls(const tq::platform::ExtensionContext& context);

}  // namespace zarvel::share
