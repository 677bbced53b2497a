#pragma once

// The replicated File Provider extension, the stand-in for NSFileProviderReplicatedExtension:
// what the framework asks of the extension that serves one domain. The framework keeps its
// own replica of the items; the extension answers each request with the item as the provider
// now holds it.
//
// Every operation that takes a completion calls it exactly once, on any thread, possibly
// before it returns, and returns the operation's progress; the framework may cancel that
// progress. The framework makes its calls from threads of its own, several at a time.

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "tq/platform/file_provider/enumerator.hpp"
#include "tq/platform/file_provider/error.hpp"
#include "tq/platform/file_provider/item.hpp"
#include "tq/platform/file_provider/progress.hpp"
#include "tq/platform/url.hpp"

namespace tq::platform::file_provider {

// What the framework says about the request's origin; nothing the extensions here read.
struct Request {};

// The options of a creation, modification or deletion, as bits; none are read here.
using CreateItemOptions = std::uint32_t;
using ModifyItemOptions = std::uint32_t;
using DeleteItemOptions = std::uint32_t;

// A downloaded document: a file the framework takes over, and the item it is a version of.
struct FetchedContents {
  Url contents;
  std::shared_ptr<const Item> item;
};

// The answer to a creation or modification: the item as the provider now holds it, the fields
// the framework must send again later, and whether it should fetch the item's contents.
struct WrittenItem {
  std::shared_ptr<const Item> item;
  ItemFields fields_still_pending = 0;
  bool should_fetch_content = false;
};

using ItemCompletion = std::function<void(std::expected<std::shared_ptr<const Item>, Error>)>;
using FetchCompletion = std::function<void(std::expected<FetchedContents, Error>)>;
using WriteCompletion = std::function<void(std::expected<WrittenItem, Error>)>;
using DeleteCompletion = std::function<void(std::optional<Error>)>;

class ReplicatedExtension {
 public:
  virtual ~ReplicatedExtension() = default;

  // The framework is done with the extension.
  virtual void invalidate() = 0;

  virtual std::shared_ptr<Progress> item_for_identifier(const ItemIdentifier& identifier, Request request,
                                                        ItemCompletion completion) = 0;
  // Answers on the calling thread.
  virtual std::expected<std::unique_ptr<Enumerator>, Error> enumerator_for_container_item_identifier(
      const ItemIdentifier& container, Request request) = 0;
  // The document's bytes; `requested_version` names the version the framework wants, none for
  // whatever is current.
  virtual std::shared_ptr<Progress> fetch_contents_for_item_with_identifier(
      const ItemIdentifier& identifier, std::optional<ItemVersion> requested_version, Request request,
      FetchCompletion completion) = 0;
  // A new item like `item_template`, with the bytes at `contents` for a document that has any.
  virtual std::shared_ptr<Progress> create_item_based_on_template(std::shared_ptr<const Item> item_template,
                                                                  ItemFields fields, std::optional<Url> contents,
                                                                  CreateItemOptions options, Request request,
                                                                  WriteCompletion completion) = 0;
  // `item` as the framework now holds it; `changed_fields` says which of its fields to send,
  // `contents` the new bytes when the contents changed.
  virtual std::shared_ptr<Progress> modify_item(std::shared_ptr<const Item> item, ItemVersion base_version,
                                                ItemFields changed_fields, std::optional<Url> contents,
                                                ModifyItemOptions options, Request request,
                                                WriteCompletion completion) = 0;
  virtual std::shared_ptr<Progress> delete_item_with_identifier(const ItemIdentifier& identifier,
                                                                ItemVersion base_version, DeleteItemOptions options,
                                                                Request request, DeleteCompletion completion) = 0;
};

}  // namespace tq::platform::file_provider
