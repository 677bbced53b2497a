/*
 * Receives the framework's calls for one domain and routes them to the enumerator, the fetch and
 * the write functions. They share one core bridge and one task set, both held by the extension. A
 * single item is looked up and answered before its call returns, while listings and writes do
 * their main work in tasks. Errors from the core are mapped to framework errors before they are
 * answered.
 */
#include "zarvel/drive/file_provider_extension.hpp"

#include "item_writes.hpp"
#include "zarvel/drive/content_fetch.hpp"
#include "zarvel/drive/core_calls.hpp"
#include "zarvel/drive/core_error_mapping.hpp"
#include "zarvel/drive/drive_enumerator.hpp"
#include "zarvel/drive/drive_item.hpp"
#include "zarvel/drive/recorded_domain.hpp"

namespace zarvel::drive {

namespace {

// Every operation's progress has one unit, completed once the operation has answered.
std::shared_ptr<fp::Progress> one_unit_progress() { return fp::Progress::with_total_unit_count(1); }

// For operations that answer within the call: the framework receives a progress that is already
// complete.
std::shared_ptr<fp::Progress> answered(std::shared_ptr<fp::Progress> progress) {
  progress->set_completed_unit_count(1);
  return progress;
}

std::expected<std::shared_ptr<const fp::Item>, fp::Error> look_up(CoreBridge& bridge, const fp::ItemIdentifier& identifier) {
  // Answered without asking for the core, so the root stays available even when the core cannot be
  // obtained.
  if (identifier == fp::root_container_item_identifier) {
    return std::make_shared<DriveRootItem>(bridge.root_display_name());
  }
  const auto core = bridge.core();
  if (!core) return std::unexpected(core.error());
  const auto resolved = core_call([&] { return (*core)->resolve_item(identifier); });
  // The result has two layers: the outer one says whether the call worked, the inner one whether
  // the item exists. They lead to different errors.
  if (!resolved) return std::unexpected(map_core_error(resolved.error(), CoreOperation::read()));
  // The working-set and trash identifiers are unknown to the core like any other.
  if (!*resolved) return std::unexpected(fp::Error::file_provider(fp::no_such_item));
  return std::make_shared<DriveItem>(DriveItemFields::from(**resolved));
}

}  // namespace

// Uses the shared bridge; the other constructor takes one from the caller.
FileProviderExtension::FileProviderExtension(const fp::Domain& domain)
    : FileProviderExtension(domain, CoreBridge::shared()) {}

FileProviderExtension::FileProviderExtension(const fp::Domain& domain, std::shared_ptr<CoreBridge> bridge)
    : bridge_(std::move(bridge)) {
  record_domain(domain);
}

std::shared_ptr<fp::Progress> FileProviderExtension::item_for_identifier(const fp::ItemIdentifier& identifier,
                                                                         fp::Request, fp::ItemCompletion completion) {
  auto progress = one_unit_progress();
  completion(look_up(*bridge_, identifier));
  return answered(std::move(progress));
}

std::expected<std::unique_ptr<fp::Enumerator>, fp::Error> FileProviderExtension::enumerator_for_container_item_identifier(
    const fp::ItemIdentifier& container, fp::Request) {
  auto core = bridge_->core();
  // Without a core there is no enumerator at all, so DriveEnumerator can rely on having one.
  if (!core) return std::unexpected(std::move(core.error()));
  // The enumerator keeps this core for its whole life. The defaults are passed as a function, so
  // they are fetched only when the housekeeping needs them.
  return std::make_unique<DriveEnumerator>(std::move(*core), container, tasks_,
                                           [bridge = bridge_] { return bridge->defaults(); });
}

std::shared_ptr<fp::Progress> FileProviderExtension::fetch_contents_for_item_with_identifier(
    const fp::ItemIdentifier& identifier, std::optional<fp::ItemVersion> requested_version, fp::Request,
    fp::FetchCompletion completion) {
  // The lambdas capture this copy and not the extension, which keeps the bridge alive for as long
  // as they exist.
  const auto bridge = bridge_;
  return fetch_contents<tq::TqCore>([bridge] { return bridge->core(); }, identifier, std::move(requested_version),
                                    [bridge] { return bridge->defaults(); }, *tasks_, std::move(completion));
}

std::shared_ptr<fp::Progress> FileProviderExtension::create_item_based_on_template(
    std::shared_ptr<const fp::Item> item_template, fp::ItemFields, std::optional<tq::platform::Url> contents,
    fp::CreateItemOptions, fp::Request, fp::WriteCompletion completion) {
  // The bridge and the template can go by reference because create_item reads both before it
  // returns; its task holds copies of what it needs.
  return create_item(*bridge_, *tasks_, *item_template, std::move(contents), std::move(completion));
}

std::shared_ptr<fp::Progress> FileProviderExtension::modify_item(std::shared_ptr<const fp::Item> item,
                                                                 fp::ItemVersion base_version,
                                                                 fp::ItemFields changed_fields,
                                                                 std::optional<tq::platform::Url> contents,
                                                                 fp::ModifyItemOptions, fp::Request,
                                                                 fp::WriteCompletion completion) {
  // The qualified name is required: inside this class, a plain modify_item would find the member
  // function and hide the free one.
  return zarvel::drive::modify_item(bridge_, *tasks_, std::move(item), std::move(base_version), changed_fields,
                                    std::move(contents), std::move(completion));
}

std::shared_ptr<fp::Progress> FileProviderExtension::delete_item_with_identifier(const fp::ItemIdentifier& identifier,
                                                                                 fp::ItemVersion, fp::DeleteItemOptions,
                                                                                 fp::Request,
                                                                                 fp::DeleteCompletion completion) {
  // The base version is not passed on, so a deletion is sent whatever version the framework last
  // saw.
  return delete_item(bridge_, *tasks_, identifier, std::move(completion));
}

}  // namespace zarvel::drive
