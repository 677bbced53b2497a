// The enumerator's pure rules: sync anchors as bytes, the kinds of containers, and core calls
// that never let a fault through.

#include <gtest/gtest.h>

#include "zarvel/drive/core_calls.hpp"
#include "zarvel/drive/drive_enumerator.hpp"
#include "zarvel/drive/sync_anchor.hpp"

namespace zarvel::drive {
namespace {

// Pins down the enumerator's helpers that need no store or service: the byte form of a sync
// anchor, the choice of a container's kind, and the wrappers that turn an exception from the core
// into an error value. Values go in and come out directly, without a fixture.
TEST(SyncAnchor, EightLittleEndianBytesAndNothingElse) {
  // 258 is 1 * 256 + 2, so the low byte 2 comes first and 1 follows.
  EXPECT_EQ(encode_sync_anchor(258), (fp::SyncAnchor{0x02, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(decode_sync_anchor({1, 0, 0, 0, 0, 0, 0, 0}), 1);
  EXPECT_EQ(decode_sync_anchor(encode_sync_anchor(-5)), -5);
  // These anchors hold zero bytes only, so the length alone is what refuses them.
  for (std::size_t length : {0u, 7u, 9u}) EXPECT_EQ(decode_sync_anchor(fp::SyncAnchor(length)), std::nullopt) << length;
}

TEST(ContainerKind, ByIdentifierThenByWhatTheProjectionKnows) {
  const std::string root(fp::root_container_item_identifier);
  const std::string working_set(fp::working_set_container_item_identifier);
  const std::string trash(fp::trash_container_item_identifier);
  // The flags here are the ones that make f9 missing below, yet the root's identifier decides
  // first.
  EXPECT_EQ(container_kind(root, false, true), ContainerKind::root);
  EXPECT_EQ(container_kind(working_set, false, true), ContainerKind::working_set);
  EXPECT_EQ(container_kind(trash, true, true), ContainerKind::trash);
  EXPECT_EQ(container_kind("f1", true, true), ContainerKind::folder);
  EXPECT_EQ(container_kind("f9", false, false), ContainerKind::folder) << "before the first anchor";
  EXPECT_EQ(container_kind("f9", false, true), ContainerKind::missing);
}

TEST(CoreCall, AFaultComesBackAsFailedWithItsText) {
  // The return type is spelled out because a lambda that only throws would deduce void.
  const auto thrown = core_call([]() -> std::int64_t { throw std::runtime_error("store gone"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), tq::FfiError::failed("store gone"));
  EXPECT_EQ(core_call([] { return std::int64_t{7}; }), 7);

  // Here the fault is stored in the future and surfaces when it is read, not during the call
  // itself.
  std::promise<tq::Result<int>> promise;
  promise.set_exception(std::make_exception_ptr(tq::UnexpectedError("Unknown panic!")));
  EXPECT_EQ(awaited(promise.get_future()).error(), tq::FfiError::failed("Unknown panic!"));
}

}  // namespace
}  // namespace zarvel::drive
