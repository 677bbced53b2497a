/*
 * Checks that loading an item answers each request once, on a thread other than the caller's, and
 * that a finished request keeps its first outcome. A helper turns the callback into a value,
 * recording the answer and the thread it came on.
 */
#include "tq/platform/item_provider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "tq/platform/extension_context.hpp"

namespace tq::platform {
namespace {

struct Delivery {
  ItemProvider::Answer answer;
  std::thread::id thread;
};

Delivery load(ItemProvider& provider, std::string_view type, std::atomic<int>& calls) {
  // Shared, because the callback may still be inside set_value when get() has already returned
  // here.
  auto delivered = std::make_shared<std::promise<Delivery>>();
  auto arrived = delivered->get_future();
  provider.load_item(type, [delivered, &calls](ItemProvider::Answer answer) {
    ++calls;
    delivered->set_value({std::move(answer), std::this_thread::get_id()});
  });
  return arrived.get();
}

TEST(ItemProvider, AnswersEachLoadOnceOnAThreadOfItsOwn) {
  // Declared outside the block so that it outlives the provider's threads. Counting after the
  // provider is gone would also catch a late second answer.
  std::atomic<int> calls = 0;
  {
    ItemProvider provider;
    provider.register_item(std::string(file_url_type), [] { return Url::file("/tmp/a.txt"); });
    ASSERT_TRUE(provider.has_item_conforming_to(file_url_type));
    EXPECT_FALSE(provider.has_item_conforming_to("public.plain-text"));

    auto delivery = load(provider, file_url_type, calls);
    ASSERT_TRUE(delivery.answer);
    EXPECT_EQ(std::get<Url>(*delivery.answer).path(), "/tmp/a.txt");
    EXPECT_NE(delivery.thread, std::this_thread::get_id());

    auto missing = load(provider, "public.plain-text", calls);
    EXPECT_FALSE(missing.answer);
  }  // the provider's threads are done once it is gone
  EXPECT_EQ(calls, 2);
}

TEST(ExtensionContext, EndsOnce) {
  ExtensionContext context({});
  EXPECT_FALSE(context.outcome());
  context.complete_request();
  // Cancelling after completion must change nothing.
  context.cancel_request({.domain = "d", .code = 1, .localized_description = "late"});
  ASSERT_TRUE(context.outcome());
  EXPECT_TRUE(std::holds_alternative<ExtensionContext::Completed>(*context.outcome()));
}

}  // namespace
}  // namespace tq::platform
