// Documents saved where the staff member chose, and their preview images.

#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/content_fetch.hpp"
#include "tq/drived/core.hpp"

namespace tq {

namespace {

// Asks the core for a saved copy of a document or for its preview, and returns a future for
// either. The preview's state enum becomes one of three separate result types, of which only
// ThumbnailReady carries bytes.
ThumbnailResult thumbnail_result(api::Thumbnail thumbnail) {
  switch (thumbnail.state) {
    case api::Thumbnail::State::ready:
      // The range constructor copies the bytes into a new vector; an empty range still gives
      // ThumbnailReady, with no bytes.
      return ThumbnailReady{std::vector<std::uint8_t>(thumbnail.bytes.begin(), thumbnail.bytes.end())};
    case api::Thumbnail::State::rendering:
      return ThumbnailRendering{};
    case api::Thumbnail::State::unavailable:
      break;
  }
  // The unavailable case ends here, as does a state outside the three named ones.
  return ThumbnailUnavailable{};
}

}  // namespace

std::future<Result<std::string>> TqCore::download_document(std::string document_id, std::string destination) {
  return detail::exported_call(
      shared_from_this(),
      detail::converted(core_->content_fetch().download_document(std::move(document_id), std::move(destination))));
}

std::future<Result<ThumbnailResult>> TqCore::document_thumbnail(std::string document_id) {
  return detail::exported_call(
      shared_from_this(),
      detail::converted(core_->content_fetch().document_thumbnail(std::move(document_id)), &thumbnail_result));
}

}  // namespace tq
