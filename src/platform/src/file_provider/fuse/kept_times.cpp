#include "kept_times.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>
#include <type_traits>
#include <utility>

#include "tq/base/files.hpp"
#include "tq/base/json_record.hpp"
#include "tq/base/json_writer.hpp"
#include "tq/base/sha256.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider::fuse {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_suffix = ".times";

// A record as stored; times in nanoseconds since the Unix epoch.
struct TimesRecord {
  ItemIdentifier item{};
  std::vector<std::uint8_t> content_version{};
  std::int64_t modified_ns = 0;
  std::int64_t accessed_ns = 0;
};

std::int64_t nanoseconds_of(Date date) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

Date date_of(std::int64_t nanoseconds) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds)));
}

// Identifiers are the provider's and may hold any character or be long: a record's name is
// their digest, and the record names the item itself.
std::string record_name(const ItemIdentifier& item) { return base::sha256_hex(item) + std::string(record_suffix); }

auto json_fields(std::type_identity<TimesRecord>) {
  using R = TimesRecord;
  return base::JsonFields<R>()
      .required("item", &R::item)
      .required("content_version", &R::content_version)
      .required("modified_ns", &R::modified_ns)
      .required("accessed_ns", &R::accessed_ns);
}

// The record at `path`, when it is one, under the name its item gives it.
std::optional<TimesRecord> record_at(const fs::path& path) {
  const auto text = base::read_small_file(path);
  if (!text) return std::nullopt;
  auto record = base::decode_json<TimesRecord>(*text);
  if (!record || path.filename() != record_name(record->item)) return std::nullopt;
  return std::move(*record);
}

}  // namespace

KeptTimes::KeptTimes(fs::path folder) : folder_(std::move(folder)) {}

fs::path KeptTimes::record_path(const ItemIdentifier& item) const { return folder_ / record_name(item); }

std::optional<std::string> KeptTimes::open() {
  if (const auto made = base::create_private_directories(folder_); !made) {
    return "cannot create the folder of kept times " + folder_.string() + ": " + made.error().message();
  }
  std::error_code error;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(folder_, error)) paths.push_back(entry.path());
  std::scoped_lock lock(mutex_);
  for (const auto& path : paths) {
    if (path.extension() != record_suffix) {
      // What a write cut short left ("….times.tmp-…"): only records are written here.
      std::error_code ignored;
      fs::remove(path, ignored);
      continue;
    }
    auto record = record_at(path);
    if (!record) {
      system_log("FuseHost: left an unreadable record of a file's times alone: " + path.string());
      continue;
    }
    const FileTimes times{.modified = date_of(record->modified_ns), .accessed = date_of(record->accessed_ns)};
    kept_[record->item] = {.content_version = std::move(record->content_version), .times = times};
  }
  return std::nullopt;
}

std::optional<FileTimes> KeptTimes::restore(const ItemIdentifier& item,
                                            const std::vector<std::uint8_t>& content_version) {
  std::scoped_lock lock(mutex_);
  const auto found = kept_.find(item);
  if (found == kept_.end()) return std::nullopt;
  if (found->second.content_version == content_version) return found->second.times;
  // Set on bytes the document no longer has.
  remove_locked(item);
  return std::nullopt;
}

void KeptTimes::keep(const ItemIdentifier& item, const std::vector<std::uint8_t>& content_version,
                     const FileTimes& times) {
  const nlohmann::json record{{"item", item},
                              {"content_version", content_version},
                              {"modified_ns", nanoseconds_of(times.modified)},
                              {"accessed_ns", nanoseconds_of(times.accessed)}};
  std::scoped_lock lock(mutex_);
  // Written aside and renamed over the record, so that it is never found half written. The
  // folder is not synced: a record lost with a power cut only shows the service's times again.
  if (const auto written = base::write_private_file_atomically(record_path(item), base::to_compact_json(record));
      !written) {
    system_log("FuseHost: cannot keep the times set on " + item + " beyond this mount: " + written.error().message());
    // An earlier record would show older times than those set.
    remove_locked(item);
    return;
  }
  kept_[item] = {.content_version = content_version, .times = times};
}

void KeptTimes::forget(const ItemIdentifier& item) {
  std::scoped_lock lock(mutex_);
  if (kept_.contains(item)) remove_locked(item);
}

void KeptTimes::remove_locked(const ItemIdentifier& item) {
  kept_.erase(item);
  std::error_code error;
  fs::remove(record_path(item), error);
  if (error) system_log("FuseHost: cannot remove the times kept for " + item + ": " + error.message());
}

}  // namespace tq::platform::file_provider::fuse
