#pragma once

// The two Unicode operations the naming rules rest on, over UTF-8 text.

#include <string>
#include <string_view>

namespace tq::reconcile::unicode {

// Normalisation form C.
std::string nfc(std::string_view text);
// The full lowercase mapping of the root locale (one character may become several).
std::string lower(std::string_view text);

}  // namespace tq::reconcile::unicode
