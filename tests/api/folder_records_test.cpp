/*
 * Checks the JSON records of the folder calls and the small cache that remembers a folder per
 * account. Replies are decoded strictly where a field is present and leniently where an optional
 * one is absent, and errors carry the path of the offending value. Request bodies go through
 * `ordered_json` so that their keys keep a fixed order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tq/api/folders/folder_cache.hpp"
#include "tq/api/folders/folder_mutation_json.hpp"
#include "tq/api/folders/folder_node_json.hpp"
#include "tq/base/json_writer.hpp"

namespace tq::api {
namespace {

using base::decode_json;

TEST(FolderTreeReply, FillsInTheDefaultsOfAMinimalNode) {
  // Only "id" is required. An absent or null "parentId" both mean top-level, and the unknown key
  // "x" is ignored.
  auto tree = decode_json<FolderTree>(
      R"({"folders":[{"id":"f-1"},)"
      R"({"id":"f-2","parentId":"f-1","name":"Tax","isDefaultClientUpload":true,"sealed":true,"x":[]},)"
      R"({"id":"f-3","parentId":null}]})");
  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_EQ(tree->folders, (std::vector<FolderNode>{{"f-1", std::nullopt, "", false, false},
                                                    {"f-2", "f-1", "Tax", true, true},
                                                    {"f-3", std::nullopt, "", false, false}}));
  EXPECT_EQ(decode_json<FolderTree>("{}").value(), FolderTree{});
}

TEST(FolderTreeReply, RefusesANodeWithoutIdOrWithWrongTypes) {
  struct Case {
    const char* body;
    const char* path;
  };
  // Leniency ends at absence: a null "name" or "folders" is refused, although leaving either out
  // is accepted. The index in the path counts from zero, so the second node is "folders[1]".
  for (const auto& c : {Case{R"({"folders":[{"name":"a"}]})", "folders[0].id"},
                        Case{R"({"folders":[{"id":"a"},{"id":1}]})", "folders[1].id"},
                        Case{R"({"folders":[{"id":"a","sealed":"yes"}]})", "folders[0].sealed"},
                        Case{R"({"folders":[{"id":"a","name":null}]})", "folders[0].name"},
                        Case{R"({"folders":null})", "folders"}}) {
    auto tree = decode_json<FolderTree>(c.body);
    ASSERT_FALSE(tree) << c.body;
    EXPECT_EQ(tree.error().path, c.path) << c.body;
  }
  // A repeated key fails the decode instead of letting one of the two values win.
  EXPECT_FALSE(decode_json<FolderTree>(R"({"folders":[{"id":"a","id":"b"}]})"));
}

TEST(FolderMutationReply, NeedsAnId) {
  EXPECT_EQ(decode_json<FolderMutation>(R"({"id":"f-9","name":"2026"})").value(), FolderMutation{"f-9"});
  EXPECT_FALSE(decode_json<FolderMutation>(R"({"name":"2026"})"));
  EXPECT_FALSE(decode_json<FolderMutation>(R"({"id":null})"));
}

TEST(FolderCreateBodies, WriteEveryKeyInDeclaredOrder) {
  // `ordered_json` keeps insertion order, whereas the plain `nlohmann::json` would sort the keys
  // and put "accessLevel" first.
  EXPECT_EQ(base::to_compact_json(nlohmann::ordered_json(TopLevelCreate{"acc-1", "Zeta \"Z\"", "private"})),
            R"({"accountId":"acc-1","name":"Zeta \"Z\"","accessLevel":"private"})");
  // An empty name is still written out, not dropped.
  EXPECT_EQ(base::to_compact_json(nlohmann::ordered_json(SubfolderCreate{"f-1", ""})),
            R"({"parentId":"f-1","name":""})");
}

TEST(FolderCache, KeepsOneFolderPerAccountUntilInvalidated) {
  FolderCache cache;
  EXPECT_EQ(cache.cached("acc-1"), std::nullopt);
  cache.insert("acc-1", "f-1");
  cache.insert("acc-2", "f-2");
  // A second insert for the same account replaces the first value, so "f-3" is expected below.
  cache.insert("acc-1", "f-3");
  EXPECT_EQ(cache.cached("acc-1"), "f-3");
  EXPECT_EQ(cache.cached("ACC-1"), std::nullopt);

  cache.invalidate("acc-1");
  // Invalidating an account that was never inserted does nothing and leaves the others alone.
  cache.invalidate("acc-unknown");
  EXPECT_EQ(cache.cached("acc-1"), std::nullopt);
  EXPECT_EQ(cache.cached("acc-2"), "f-2");
}

}  // namespace
}  // namespace tq::api
