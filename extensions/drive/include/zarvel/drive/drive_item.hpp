#pragma once

// The File Provider items of the Drive: one for each item of the core's projection (a client's
// root folder, a folder or a document), and one for the Drive's root container. Immutable
// values answering the framework's getters from the fields they were made with; they never
// call the core.

#include <cstdint>
#include <optional>
#include <string>

#include <tq/records.hpp>

#include "tq/platform/file_provider/item.hpp"

namespace zarvel::drive {

namespace fp = tq::platform::file_provider;

// The fields of a FileItemResult, less the client.
struct DriveItemFields {
  std::string id{};
  std::string parent_id{};  // empty when the parent is the root container
  std::string name{};
  bool is_folder = false;
  std::int64_t size = 0;
  std::string content_version{};
  std::string metadata_version{};
  bool read_only = false;
  std::string modified_at{};  // RFC 3339; empty when unknown
  std::string service_name{};  // as the service stores it; `name` is Finder's

  static DriveItemFields from(const tq::FileItemResult& item);

  friend bool operator==(const DriveItemFields&, const DriveItemFields&) = default;
};

// The service's modification time: RFC 3339 with fractional seconds, else without; none when
// empty or neither form matches.
std::optional<tq::platform::Date> parse_modified_at(const std::string& modified_at);

class DriveItem final : public fp::Item {
 public:
  explicit DriveItem(DriveItemFields fields) : fields_(std::move(fields)) {}

  const DriveItemFields& fields() const { return fields_; }

  fp::ItemIdentifier item_identifier() const override { return fields_.id; }
  fp::ItemIdentifier parent_item_identifier() const override;
  // The name precomposed (NFC), as Finder compares names.
  std::string filename() const override;
  std::string stored_filename() const override { return fields_.service_name; }
  std::optional<tq::platform::Date> content_modification_date() const override;
  bool is_uploaded() const override { return true; }
  // Documents are never claimed to be local: the framework keeps track of its own copies.
  bool is_downloaded() const override { return fields_.is_folder; }
  fp::ContentType content_type() const override;
  std::optional<std::int64_t> document_size() const override;
  fp::ItemCapabilities capabilities() const override;
  fp::ItemVersion item_version() const override;

 private:
  DriveItemFields fields_;
};

class DriveRootItem final : public fp::Item {
 public:
  // `display_name`: the adopted firm's name, else the product's.
  explicit DriveRootItem(std::string display_name) : display_name_(std::move(display_name)) {}

  fp::ItemIdentifier item_identifier() const override;
  fp::ItemIdentifier parent_item_identifier() const override;
  std::string filename() const override { return display_name_; }
  fp::ContentType content_type() const override;
  fp::ItemCapabilities capabilities() const override { return fp::allows_reading; }
  fp::ItemVersion item_version() const override;

 private:
  std::string display_name_;
};

}  // namespace zarvel::drive
