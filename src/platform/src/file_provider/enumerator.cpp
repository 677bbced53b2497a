/*
 * Builds the page that stands for the start of a name-sorted listing: the bytes of a fixed marker,
 * without a terminator.
 */
#include "tq/platform/file_provider/enumerator.hpp"

#include <string_view>

namespace tq::platform::file_provider {

Page initial_page_sorted_by_name() {
  constexpr std::string_view marker = "initial-page-sorted-by-name";
  return Page(marker.begin(), marker.end());
}

}  // namespace tq::platform::file_provider
