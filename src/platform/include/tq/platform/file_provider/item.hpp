#pragma once

// An item as the File Provider framework sees it, the stand-in for NSFileProviderItem: the
// framework asks an item only through these getters, so an extension answers them from
// whatever it holds. Items are immutable; the getters may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tq/platform/date.hpp"
#include "tq/platform/file_provider/content_type.hpp"
#include "tq/platform/file_provider/item_identifier.hpp"

namespace tq::platform::file_provider {

// What the system lets the user do with an item (NSFileProviderItemCapabilities).
using ItemCapabilities = std::uint32_t;
inline constexpr ItemCapabilities allows_reading = 1;
inline constexpr ItemCapabilities allows_writing = 2;
inline constexpr ItemCapabilities allows_reparenting = 4;
inline constexpr ItemCapabilities allows_renaming = 8;
inline constexpr ItemCapabilities allows_trashing = 16;
inline constexpr ItemCapabilities allows_deleting = 32;
inline constexpr ItemCapabilities allows_all =
    allows_reading | allows_writing | allows_reparenting | allows_renaming | allows_trashing | allows_deleting;

// Which of an item's fields a creation or modification carries (NSFileProviderItemFields).
using ItemFields = std::uint32_t;
inline constexpr ItemFields field_contents = 1;
inline constexpr ItemFields field_filename = 2;
inline constexpr ItemFields field_parent_item_identifier = 4;
inline constexpr ItemFields field_last_used_date = 8;

// Two opaque versions: of the item's bytes, and of everything else about it. The framework
// compares them byte for byte to decide what it must fetch again.
struct ItemVersion {
  std::vector<std::uint8_t> content_version;
  std::vector<std::uint8_t> metadata_version;

  friend bool operator==(const ItemVersion&, const ItemVersion&) = default;
};

class Item {
 public:
  virtual ~Item() = default;

  virtual ItemIdentifier item_identifier() const = 0;
  virtual ItemIdentifier parent_item_identifier() const = 0;
  virtual std::string filename() const = 0;
  virtual ContentType content_type() const = 0;
  virtual ItemVersion item_version() const = 0;

  // The framework's defaults for an item that does not answer: no date, uploaded, downloaded,
  // no size, every capability.
  virtual std::optional<Date> content_modification_date() const { return std::nullopt; }
  virtual bool is_uploaded() const { return true; }
  virtual bool is_downloaded() const { return true; }
  virtual std::optional<std::int64_t> document_size() const { return std::nullopt; }
  virtual ItemCapabilities capabilities() const { return allows_all; }

  // The name as the item's store holds it, before filename() was made of it for Finder (one
  // Unicode form, no character a Mac folder cannot hold, siblings told apart regardless of
  // case). The framework itself never asks for it; a host whose folders hold such names shows
  // it. An item that does not answer: its filename().
  virtual std::string stored_filename() const { return filename(); }
};

// An item the framework makes itself: the template of a creation, or its own view of an item
// it asks the extension to modify.
struct FrameworkItemFields {
  ItemIdentifier item_identifier{};
  ItemIdentifier parent_item_identifier{};
  std::string filename{};
  ContentType content_type{};
  ItemVersion item_version{};
  std::optional<Date> content_modification_date{};
  std::optional<std::int64_t> document_size{};
};

class FrameworkItem final : public Item {
 public:
  explicit FrameworkItem(FrameworkItemFields fields) : fields_(std::move(fields)) {}

  ItemIdentifier item_identifier() const override { return fields_.item_identifier; }
  ItemIdentifier parent_item_identifier() const override { return fields_.parent_item_identifier; }
  std::string filename() const override { return fields_.filename; }
  ContentType content_type() const override { return fields_.content_type; }
  ItemVersion item_version() const override { return fields_.item_version; }
  std::optional<Date> content_modification_date() const override { return fields_.content_modification_date; }
  std::optional<std::int64_t> document_size() const override { return fields_.document_size; }

 private:
  FrameworkItemFields fields_;
};

}  // namespace tq::platform::file_provider
