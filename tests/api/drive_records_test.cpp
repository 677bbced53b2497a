// The Drive's wire records as the service may send them, and the store changes they become.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "tq/api/drive_records_json.hpp"

namespace tq::api {
namespace {

using base::decode_json;
using syncstate::NodeKind;
using syncstate::ServerOp;

// A complete feed entry, with `overrides` merged over its keys (null values included).
std::string entry_with(std::string_view overrides = "{}") {
  // Kept as ordered_json so that the entry is written back with its keys in this order.
  auto entry = nlohmann::ordered_json::parse(
      R"({"seq":12,"accountId":"acc-1","itemKind":"document","itemId":"doc-1","op":"renamed",)"
      R"("snapshot":{"name":"Q1.pdf","parentId":"f-1","size":10,"sha256":"ab","contentRev":3,"readOnly":true},)"
      R"("occurredAt":"2026-03-04T05:06:07Z"})");
  // Has to be a named variable: items() only refers to the object, which must outlive the loop.
  // Parsing also keeps one value for a repeated key and writes 1e3 back as 1000.0, so cases about
  // repeats or number spelling give their entry as plain text instead.
  const auto replacements = nlohmann::ordered_json::parse(overrides);
  // The merge is one level deep. An override of "snapshot" replaces the whole object, so
  // {"snapshot":{"contentRev":1.5}} leaves no name or parent behind. A null becomes the value of
  // the key and does not remove it; entry_without does that.
  for (const auto& [key, value] : replacements.items()) entry[key] = value;
  return entry.dump();
}

// A complete feed entry without `key`.
std::string entry_without(const std::string& key) {
  auto entry = nlohmann::ordered_json::parse(entry_with());
  // Erasing a key that is not there does nothing, so a misspelt key would leave a complete entry
  // that still reads.
  entry.erase(key);
  return entry.dump();
}

// A feed page whose second entry is `entry`, so that every entry of a page is seen to count.
std::string changes_page_with(const std::string& entry) {
  // The first entry is complete and the anchor valid, so a refusal can only come from `entry`. It
  // is pasted in as text, which lets a case pass JSON that a parser would have tidied up.
  return R"({"entries":[)" + entry_with() + "," + entry + R"(],"latestAnchor":13})";
}

// Reduces decoding to yes or no and drops the error. Each instance is a plain function with the
// same signature, so one table can hold cases for different page types.
template <class Page>
bool reads_as(const std::string& body) {
  return decode_json<Page>(body).has_value();
}

struct PageCase {
  const char* name;
  std::string body;
  // An instance of reads_as, which selects the page type the body is decoded as.
  bool (*reads)(const std::string&);
  bool expected;
};

// This is the strict decoding, where one bad entry refuses the whole page; read_changes_page, by
// contrast, sets such an entry aside and keeps the rest. In most cases a single thing is wrong or
// unusual, so the name of a failing case points at the rule that changed.
TEST(DrivePages, ReadOnlyWhatTheirRulesAllow) {
  const PageCase cases[] = {
      // The entry's required keys.
      {"empty entry", changes_page_with("{}"), reads_as<ChangesPage>, false},
      {"entry without seq", changes_page_with(entry_without("seq")), reads_as<ChangesPage>, false},
      {"entry without accountId", changes_page_with(entry_without("accountId")), reads_as<ChangesPage>, false},
      {"entry without itemKind", changes_page_with(entry_without("itemKind")), reads_as<ChangesPage>, false},
      {"entry without itemId", changes_page_with(entry_without("itemId")), reads_as<ChangesPage>, false},
      {"entry without op", changes_page_with(entry_without("op")), reads_as<ChangesPage>, false},
      {"entry without snapshot or occurredAt",
       changes_page_with(R"({"seq":1,"accountId":"a","itemKind":"folder","itemId":"f","op":"created"})"),
       reads_as<ChangesPage>, true},
      // The enumerations: a new operation is carried along, a new kind is not understood.
      {"unknown itemKind", changes_page_with(entry_with(R"({"itemKind":"share"})")), reads_as<ChangesPage>, false},
      {"itemKind in capitals", changes_page_with(entry_with(R"({"itemKind":"Folder"})")), reads_as<ChangesPage>, false},
      {"unknown op", changes_page_with(entry_with(R"({"op":"archived"})")), reads_as<ChangesPage>, true},
      {"op of the wrong type", changes_page_with(entry_with(R"({"op":1})")), reads_as<ChangesPage>, false},
      // Integers are JSON integers in the signed 64-bit range.
      {"quoted seq", changes_page_with(entry_with(R"({"seq":"12"})")), reads_as<ChangesPage>, false},
      {"seq with a fraction", changes_page_with(R"({"seq":12.0,"accountId":"a","itemKind":"folder","itemId":"f","op":"x"})"),
       reads_as<ChangesPage>, false},
      {"seq with an exponent", changes_page_with(R"({"seq":1e3,"accountId":"a","itemKind":"folder","itemId":"f","op":"x"})"),
       reads_as<ChangesPage>, false},
      {"boolean seq", changes_page_with(entry_with(R"({"seq":true})")), reads_as<ChangesPage>, false},
      {"negative seq", changes_page_with(entry_with(R"({"seq":-4})")), reads_as<ChangesPage>, true},
      {"seq beyond 64 bits", changes_page_with(R"({"seq":9223372036854775808,"accountId":"a","itemKind":"folder","itemId":"f","op":"x"})"),
       reads_as<ChangesPage>, false},
      {"contentRev with a fraction", changes_page_with(entry_with(R"({"snapshot":{"contentRev":1.5}})")),
       reads_as<ChangesPage>, false},
      {"quoted size", changes_page_with(entry_with(R"({"snapshot":{"size":"10"}})")), reads_as<ChangesPage>, false},
      {"latestAnchor with an exponent", R"({"latestAnchor":1e2})", reads_as<ChangesPage>, false},
      // null is absent only where a key may be absent.
      {"null seq", changes_page_with(entry_with(R"({"seq":null})")), reads_as<ChangesPage>, false},
      {"null accountId", changes_page_with(entry_with(R"({"accountId":null})")), reads_as<ChangesPage>, false},
      {"null itemKind", changes_page_with(entry_with(R"({"itemKind":null})")), reads_as<ChangesPage>, false},
      {"null itemId", changes_page_with(entry_with(R"({"itemId":null})")), reads_as<ChangesPage>, false},
      {"null op", changes_page_with(entry_with(R"({"op":null})")), reads_as<ChangesPage>, false},
      {"null snapshot", changes_page_with(entry_with(R"({"snapshot":null})")), reads_as<ChangesPage>, false},
      {"null name", changes_page_with(entry_with(R"({"snapshot":{"name":null}})")), reads_as<ChangesPage>, false},
      {"null contentRev", changes_page_with(entry_with(R"({"snapshot":{"contentRev":null}})")), reads_as<ChangesPage>, false},
      {"null readOnly", changes_page_with(entry_with(R"({"snapshot":{"readOnly":null}})")), reads_as<ChangesPage>, false},
      {"null parentId, size, sha256 and occurredAt",
       changes_page_with(entry_with(R"({"snapshot":{"parentId":null,"size":null,"sha256":null},"occurredAt":null})")),
       reads_as<ChangesPage>, true},
      {"null entries", R"({"entries":null})", reads_as<ChangesPage>, false},
      {"null latestAnchor", R"({"latestAnchor":null})", reads_as<ChangesPage>, false},
      {"null snapshot entries", R"({"entries":null})", reads_as<SnapshotPage>, false},
      {"null anchor", R"({"anchor":null})", reads_as<SnapshotPage>, false},
      {"null nextCursor", R"({"nextCursor":null,"anchor":4})", reads_as<SnapshotPage>, true},
      {"null roots", R"({"roots":null})", reads_as<RootsPage>, false},
      {"null asOf", R"({"roots":[],"asOf":null})", reads_as<RootsPage>, true},
      {"root without name", R"({"roots":[{"accountId":"acc-1"}]})", reads_as<RootsPage>, true},
      {"root with a null name", R"({"roots":[{"accountId":"acc-1","name":null}]})", reads_as<RootsPage>, false},
      {"root without accountId", R"({"roots":[{"accountId":"acc-1"},{"name":"Acme"}]})", reads_as<RootsPage>, false},
      {"root with a null default folder", R"({"roots":[{"accountId":"a","defaultFolderId":null}]})",
       reads_as<RootsPage>, true},
      // Keys: one value each, "size" and "sizeBytes" counting as one key; unknown keys skipped.
      {"seq twice", changes_page_with(R"({"seq":1,"seq":2,"accountId":"a","itemKind":"folder","itemId":"f","op":"x"})"),
       reads_as<ChangesPage>, false},
      {"size and sizeBytes", changes_page_with(entry_with(R"({"snapshot":{"size":1,"sizeBytes":1}})")),
       reads_as<ChangesPage>, false},
      {"size and a null sizeBytes", changes_page_with(entry_with(R"({"snapshot":{"size":1,"sizeBytes":null}})")),
       reads_as<ChangesPage>, false},
      {"anchor twice", R"({"anchor":1,"anchor":1})", reads_as<SnapshotPage>, false},
      {"unknown keys of any type", R"({"asOf":3,"extra":{"deep":[null]},"Roots":null})", reads_as<RootsPage>, true},
      {"keys match case-sensitively", R"({"LatestAnchor":"x","Entries":1})", reads_as<ChangesPage>, true},
      // The body is one JSON value.
      {"text after the closing brace", R"({"entries":[]}x)", reads_as<ChangesPage>, false},
      {"second value after the page", R"({} {})", reads_as<SnapshotPage>, false},
      {"white space after the page", "{\"asOf\":1} \r\n\t", reads_as<RootsPage>, true},
      {"not an object", R"("entries")", reads_as<ChangesPage>, false},
  };
  // The trace gives the name of the case and the message its body, so a failure can be understood
  // without counting rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reads(c.body), c.expected) << c.body;
  }
}

// The top-level keys have defaults: the lists start empty and both anchors at 0. The cursor and
// as_of stay nullopt, so a caller can tell that the service did not send them.
TEST(DrivePages, AnEmptyObjectIsAnEmptyPage) {
  const auto changes = decode_json<ChangesPage>("{}");
  ASSERT_TRUE(changes) << changes.error().to_string();
  EXPECT_TRUE(changes->entries.empty());
  EXPECT_EQ(changes->latest_anchor, 0);

  const auto snapshot = decode_json<SnapshotPage>("{}");
  ASSERT_TRUE(snapshot) << snapshot.error().to_string();
  EXPECT_TRUE(snapshot->entries.empty());
  EXPECT_EQ(snapshot->next_cursor, std::nullopt);
  EXPECT_EQ(snapshot->anchor, 0);

  const auto roots = decode_json<RootsPage>("{}");
  ASSERT_TRUE(roots) << roots.error().to_string();
  EXPECT_TRUE(roots->roots.empty());
  EXPECT_EQ(roots->as_of, std::nullopt);
}

// An empty cursor is kept as "" and not turned into nullopt, which would read as no cursor sent.
// The roots are listed with acc-2 before acc-1, so sorting them by id would be noticed.
TEST(DrivePages, KeepAnEmptyCursorAndTheRootsInListingOrder) {
  const auto snapshot = decode_json<SnapshotPage>(R"({"nextCursor":"","anchor":-2})");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->next_cursor, "");
  EXPECT_EQ(snapshot->anchor, -2);

  const auto roots = decode_json<RootsPage>(
      R"({"roots":[{"accountId":"acc-2","name":"Zeta","defaultFolderId":"f-9"},{"accountId":"acc-1"}],"asOf":41})");
  ASSERT_TRUE(roots) << roots.error().to_string();
  ASSERT_EQ(roots->roots.size(), 2u);
  EXPECT_EQ(roots->roots[0].account_id, "acc-2");
  EXPECT_EQ(roots->roots[0].name, "Zeta");
  EXPECT_EQ(roots->roots[0].default_folder_id, "f-9");
  // A missing name reads as empty text, while a missing default folder reads as nullopt.
  EXPECT_EQ(roots->roots[1].name, "");
  EXPECT_EQ(roots->roots[1].default_folder_id, std::nullopt);
  EXPECT_EQ(roots->as_of, 41);
}

// Decodes an entry that is expected to read. The check is not fatal, because ASSERT cannot be used
// in a function that returns a value; on failure a default entry is returned, so the caller goes
// on to its own checks without touching an absent value.
ChangeEntry read_entry(const std::string& text) {
  auto entry = decode_json<ChangeEntry>(text);
  // The message is only put together when the check fails, so error() is not called on an entry
  // that was read.
  EXPECT_TRUE(entry) << text << ": " << entry.error().to_string();
  return entry.value_or(ChangeEntry{});
}

// The overrides replace the values that would be easy to get right by accident: the number is
// negative, and kind and operation differ from those of the base entry.
TEST(ChangeEntryToServerChange, CopiesEveryField) {
  const auto change =
      read_entry(entry_with(R"({"seq":-4,"itemKind":"folder","op":"moved","occurredAt":"2026-03-04T05:06:07Z"})"))
          .to_server_change();
  EXPECT_EQ(change.seq, -4);
  EXPECT_EQ(change.account_id, "acc-1");
  EXPECT_EQ(change.item_id, "doc-1");
  EXPECT_EQ(change.kind, NodeKind::folder);
  EXPECT_EQ(change.op, ServerOp::moved);
  EXPECT_EQ(change.snapshot.name, "Q1.pdf");
  EXPECT_EQ(change.snapshot.parent_id, "f-1");
  EXPECT_EQ(change.snapshot.size, 10);
  EXPECT_EQ(change.snapshot.sha256, "ab");
  EXPECT_EQ(change.snapshot.content_rev, 3);
  EXPECT_TRUE(change.snapshot.read_only);
  // The time comes from the entry's "occurredAt" and not from its snapshot, and it is rewritten
  // with milliseconds.
  EXPECT_EQ(change.snapshot.modified_at, "2026-03-04T05:06:07.000Z");
}

// Without a snapshot the change still gets a complete state. Name, revision and the read-only flag
// take plain defaults, while parent, size, hash and time are nullopt, so an unknown size is not
// mistaken for an empty file.
TEST(ChangeEntryToServerChange, AnEntryWithoutSnapshotHasTheDefaultState) {
  const auto change =
      read_entry(R"({"seq":1,"accountId":"a","itemKind":"account_root","itemId":"a","op":"subtree_granted"})")
          .to_server_change();
  EXPECT_EQ(change.kind, NodeKind::account_root);
  EXPECT_EQ(change.op, ServerOp::subtree_granted);
  EXPECT_EQ(change.snapshot.name, "");
  EXPECT_EQ(change.snapshot.parent_id, std::nullopt);
  EXPECT_EQ(change.snapshot.size, std::nullopt);
  EXPECT_EQ(change.snapshot.sha256, std::nullopt);
  EXPECT_EQ(change.snapshot.content_rev, 0);
  EXPECT_FALSE(change.snapshot.read_only);
  EXPECT_EQ(change.snapshot.modified_at, std::nullopt);
}

// The override replaces the whole snapshot, so the base entry's "size":10 is gone and does not
// clash with "sizeBytes". A size of 0 is kept as a known size, and null gives nullopt.
TEST(ChangeEntryToServerChange, ReadsTheSizeUnderEitherKey) {
  EXPECT_EQ(read_entry(entry_with(R"({"snapshot":{"sizeBytes":2048}})")).to_server_change().snapshot.size, 2048);
  EXPECT_EQ(read_entry(entry_with(R"({"snapshot":{"size":0}})")).to_server_change().snapshot.size, 0);
  EXPECT_EQ(read_entry(entry_with(R"({"snapshot":{"sizeBytes":null}})")).to_server_change().snapshot.size,
            std::nullopt);
}

// An operation with an unknown name becomes ServerOp::other instead of refusing the entry, as an
// unknown item kind would. Names match exactly, so "Created" and the empty text are unknown too.
TEST(ChangeEntryToServerChange, ReadsEveryOperationAndCarriesUnknownOnesAlong) {
  const std::pair<const char*, ServerOp> ops[] = {
      {"created", ServerOp::created},
      {"renamed", ServerOp::renamed},
      {"moved", ServerOp::moved},
      {"content_changed", ServerOp::content_changed},
      {"metadata_changed", ServerOp::metadata_changed},
      {"trashed", ServerOp::trashed},
      {"restored", ServerOp::restored},
      {"subtree_revoked", ServerOp::subtree_revoked},
      {"subtree_granted", ServerOp::subtree_granted},
      {"archived", ServerOp::other},
      {"Created", ServerOp::other},
      {"", ServerOp::other},
  };
  for (const auto& [text, op] : ops) {
    SCOPED_TRACE(text);
    // A list holding one pair whose first part is text becomes a JSON object, here
    // {"op":"created"} for the first row; dump() also takes care of any quoting.
    nlohmann::json override_op = {{"op", text}};
    EXPECT_EQ(read_entry(entry_with(override_op.dump())).to_server_change().op, op);
  }
}

// The offset is subtracted to reach UTC: 05:06:07 at +02:00 is 03:06:07Z, and 23:30 at -01:00 is
// 00:30 on the next day. Further digits are cut off and not rounded, so .9999 gives .999 and never
// carries into the next second. White space around the time is ignored. Text without a time or an
// offset, or with an impossible day such as 30 February, gives nullopt.
TEST(ChangeEntryToServerChange, NormalisesTheTimeToUtcMilliseconds) {
  struct Case {
    const char* occurred_at;  // the JSON value of "occurredAt"
    std::optional<std::string> modified_at;
  };
  const Case cases[] = {
      {R"("2026-03-04T05:06:07.123456+02:00")", "2026-03-04T03:06:07.123Z"},
      {R"(" 2026-03-04T05:06:07Z ")", "2026-03-04T05:06:07.000Z"},
      {R"("2026-03-04T05:06:07.9999Z")", "2026-03-04T05:06:07.999Z"},
      {R"("2026-03-03T23:30:00-01:00")", "2026-03-04T00:30:00.000Z"},
      {R"("\t2026-03-04T05:06:07.5Z\n")", "2026-03-04T05:06:07.500Z"},
      {R"("tomorrow")", std::nullopt},
      {R"("2026-03-04")", std::nullopt},
      {R"("2026-03-04T05:06:07")", std::nullopt},
      {R"("2026-02-30T05:06:07Z")", std::nullopt},
      {R"("")", std::nullopt},
      {"null", std::nullopt},
  };
  // Each value is pasted in as JSON text with its own quotes, so the bare null is a real null. The
  // \t and \n in the raw literals are JSON escapes, which become white space when the entry is
  // parsed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.occurred_at);
    // read_entry expects success for every row, so a time that cannot be understood costs only
    // modified_at and not the entry.
    const auto entry = read_entry(entry_with(std::string(R"({"occurredAt":)") + c.occurred_at + "}"));
    EXPECT_EQ(entry.to_server_change().snapshot.modified_at, c.modified_at);
  }
  // A missing key ends the same way as null.
  EXPECT_EQ(read_entry(entry_without("occurredAt")).to_server_change().snapshot.modified_at, std::nullopt);
}

}  // namespace
}  // namespace tq::api
