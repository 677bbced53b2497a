// The File Provider stand-in's own behaviour: content types, progress and cancellation, and
// the domain manager reaching the host that serves the domain.

#include <gtest/gtest.h>

#include "tq/platform/file_provider/content_type.hpp"
#include "tq/platform/file_provider/manager.hpp"
#include "tq/platform/file_provider/progress.hpp"

namespace tq::platform::file_provider {
namespace {

// The supertype acts as a filter: "pdf" is found under data but not under folder, and an empty or
// unknown extension gives nullopt, not a generic type.
TEST(ContentType, ByExtensionIgnoringCaseAndOnlyUnderItsSupertype) {
  const auto data = data_content_type();
  EXPECT_EQ(content_type_for_filename_extension("pdf", data), ContentType{"com.adobe.pdf"});
  EXPECT_EQ(content_type_for_filename_extension("PDF", data), ContentType{"com.adobe.pdf"});
  EXPECT_EQ(content_type_for_filename_extension("xlsx", data), ContentType{"org.openxmlformats.spreadsheetml.sheet"});
  EXPECT_EQ(content_type_for_filename_extension("", data), std::nullopt);
  EXPECT_EQ(content_type_for_filename_extension("qqq", data), std::nullopt);
  EXPECT_EQ(content_type_for_filename_extension("pdf", folder_content_type()), std::nullopt);
}

// A handler set before cancel() runs at the first cancel only; one set afterwards runs at once,
// inside the setter. Work can therefore attach its handler late without missing the cancellation.
TEST(Progress, CancellationRunsTheHandlerOnceAlsoWhenGivenLate) {
  auto progress = Progress::with_total_unit_count(1);
  int runs = 0;
  progress->set_cancellation_handler([&] { ++runs; });
  progress->cancel();
  progress->cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(progress->is_cancelled());
  EXPECT_FALSE(progress->is_finished());

  int late = 0;
  progress->set_cancellation_handler([&] { ++late; });
  EXPECT_EQ(late, 1);
  // Finished depends on the counts alone: 1 of 1 units is finished even though the progress was
  // cancelled before.
  progress->set_completed_unit_count(1);
  EXPECT_TRUE(progress->is_finished());
}

// Notes each identifier it is asked about and reports success before returning, so a test can
// check the result straight after the call.
class RecordingHost : public DomainHost {
 public:
  void evict_item(const ItemIdentifier& identifier, ManagerCompletion completion) override {
    evicted.push_back(identifier);
    completion(std::nullopt);
  }
  void signal_enumerator(const ItemIdentifier& container, ManagerCompletion completion) override {
    signalled.push_back(container);
    completion(std::nullopt);
  }
  std::vector<ItemIdentifier> evicted;
  std::vector<ItemIdentifier> signalled;
};

TEST(Manager, ReachesTheRegisteredHostUntilItIsGone) {
  const Domain domain{"drive", "Drive"};
  EXPECT_EQ(Manager::manager_for_domain(domain), nullptr);
  auto host = std::make_shared<RecordingHost>();
  Manager::register_host(domain, host);

  const auto manager = Manager::manager_for_domain(domain);
  ASSERT_NE(manager, nullptr);
  // Starts out holding an error, so finding nullopt afterwards proves that the completion ran.
  std::optional<Error> answer = Error{};
  manager->evict_item_with_identifier("d1", [&](std::optional<Error> error) { answer = std::move(error); });
  EXPECT_EQ(answer, std::nullopt);
  manager->signal_enumerator_for_container_item_identifier(std::string(working_set_container_item_identifier),
                                                           [](std::optional<Error>) {});
  EXPECT_EQ(host->evicted, std::vector<ItemIdentifier>{"d1"});
  EXPECT_EQ(host->signalled, std::vector<ItemIdentifier>{std::string(working_set_container_item_identifier)});

  // This was the test's only owning pointer. The registration must not keep the host alive, and
  // the manager obtained earlier must outlive it and answer with provider_not_found instead of
  // reaching a dead object.
  host.reset();
  manager->evict_item_with_identifier("d2", [&](std::optional<Error> error) { answer = std::move(error); });
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is(file_provider_error_domain, provider_not_found));
  EXPECT_EQ(Manager::manager_for_domain(domain), nullptr);
  Manager::remove_host(domain);
}

}  // namespace
}  // namespace tq::platform::file_provider
