/*
 * Presents a core file record as the item the framework reads. The record's fields are copied once
 * by `from`, and the accessors derive names, types, dates, versions and permitted actions from
 * that copy on demand. The root has no record, so its item answers with fixed values.
 */
#include "zarvel/drive/drive_item.hpp"

#include "tq/platform/iso8601_date_formatter.hpp"
#include "tq/platform/unicode_normalization.hpp"

namespace zarvel::drive {

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// What follows the last dot of the name, unless that dot begins the name.
std::string_view path_extension(std::string_view name) {
  // "a.tar.gz" gives "gz", while ".profile" and "notes." both give an empty extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

DriveItemFields DriveItemFields::from(const tq::FileItemResult& item) {
  // The values are matched by position, and several neighbours are strings, so a swapped pair
  // would still compile.
  return {item.id,   item.parent_id,       item.name,           item.is_folder,  item.size,
          item.content_version, item.metadata_version, item.read_only, item.modified_at, item.service_name};
}

std::optional<tq::platform::Date> parse_modified_at(const std::string& modified_at) {
  using tq::platform::FractionalSeconds;
  if (modified_at.empty()) return std::nullopt;
  // The two formats exclude each other, so a time with fractional seconds matches here and one
  // without falls through to the second attempt. Text that fits neither gives no date.
  if (auto date = tq::platform::date_from_internet_date_time(modified_at, FractionalSeconds::required)) return date;
  return tq::platform::date_from_internet_date_time(modified_at, FractionalSeconds::absent);
}

fp::ItemIdentifier DriveItem::parent_item_identifier() const {
  if (fields_.parent_id.empty()) return std::string(fp::root_container_item_identifier);
  return fields_.parent_id;
}

// Composes the name, so that "e" followed by a combining accent becomes the single character "é".
std::string DriveItem::filename() const { return tq::platform::precomposed_with_canonical_mapping(fields_.name); }

std::optional<tq::platform::Date> DriveItem::content_modification_date() const {
  return parse_modified_at(fields_.modified_at);
}

fp::ContentType DriveItem::content_type() const {
  if (fields_.is_folder) return fp::folder_content_type();
  auto declared = fp::content_type_for_filename_extension(path_extension(fields_.name), fp::data_content_type());
  return declared ? std::move(*declared) : fp::data_content_type();
}

std::optional<std::int64_t> DriveItem::document_size() const {
  if (fields_.is_folder) return std::nullopt;
  return fields_.size;
}

fp::ItemCapabilities DriveItem::capabilities() const {
  // Tested before the root-folder rule, so a read-only client folder does not become writable.
  if (fields_.read_only) return fp::allows_reading;
  // A client's root folder stays where the service put it and keeps its name; items may be
  // added to it.
  if (fields_.is_folder && fields_.parent_id.empty()) return fp::allows_reading | fp::allows_writing;
  // The service keeps no trash the Drive could show: deleting is offered, trashing is not.
  return fp::allows_reading | fp::allows_writing | fp::allows_reparenting | fp::allows_renaming | fp::allows_deleting;
}

fp::ItemVersion DriveItem::item_version() const {
  // A record without a content version uses its metadata version for both parts; any metadata
  // change then also counts as a content change.
  const auto& content = fields_.content_version.empty() ? fields_.metadata_version : fields_.content_version;
  return {bytes_of(content), bytes_of(fields_.metadata_version)};
}

fp::ItemIdentifier DriveRootItem::item_identifier() const { return std::string(fp::root_container_item_identifier); }

fp::ItemIdentifier DriveRootItem::parent_item_identifier() const {
  return std::string(fp::root_container_item_identifier);
}

fp::ContentType DriveRootItem::content_type() const { return fp::folder_content_type(); }

fp::ItemVersion DriveRootItem::item_version() const { return {bytes_of("root-1"), bytes_of("root-1")}; }

}  // namespace zarvel::drive
