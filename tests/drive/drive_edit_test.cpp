// Finder's edits through the extension, driven as the framework drives it, against the fake
// service's Drive with the app's core and the extension's core on one data directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <tq/testing/fake_documents.hpp>
#include <tq/testing/temp_folder.hpp>

#include "support/drive_extension_fixture.hpp"

namespace zarvel::drive {
namespace {

// Held as a std::string so that it can be passed as a container and compared with the parent of an
// item.
const std::string root(fp::root_container_item_identifier);

// Takes the answer of a creation or a modification, where holding a value means success. A removal
// answers the other way round, with an optional error, and can't go through here.
template <class T>
std::string code_of(const std::expected<T, fp::Error>& answer) {
  return answer ? "no error" : testing::describe(answer.error());
}

// Adds a fake documents service to the shared fixture, on the same fake firm as the Drive, so that
// saved contents have somewhere to go. A test calls ready() first, then takes requests() as a mark
// and later asks writes_since() what was sent after it.
class DriveEditTest : public testing::DriveExtensionFixture {
 protected:
  // The two clients and `more` items of theirs.
  void ready(std::vector<tq::testing::FakeDriveItem> more = {}) {
    drive_->serve_uploads_of(documents_);
    documents_.settle_on_complete(true);
    two_clients();
    // Extra items go in before the extension starts, so the root listing at the end brings them
    // into the local projection along with the two clients. The tests count on that listing when
    // they name d1 or f2. A failed ASSERT here ends only this helper, not the test that called it.
    for (auto& item : more) drive_->add_item(std::move(item));
    app_adopts_firm_and_registers();
    start_extension();
    ASSERT_FALSE(driver_->list(root).error);
  }

  // Counts reads as well as writes, and serves as the starting index for writes_since().
  std::size_t requests() const { return firm_.requests().size(); }

  // Every call returns the same path, so a test hands the contents over before it calls this
  // again.
  std::string source(const std::string& contents) const {
    const auto path = sources_.file("source.pdf");
    tq::testing::write_file(path, contents);
    return path.string();
  }

  // Asks the extension directly instead of going through the driver. The version is read straight
  // after the call, so this relies on the callback having run by then. An error fails the test
  // with the id and yields a default version, which keeps the empty optional from being
  // dereferenced.
  fp::ItemVersion version_of(const fp::ItemIdentifier& id) {
    std::optional<fp::ItemVersion> version;
    extension_->item_for_identifier(id, {}, [&](std::expected<std::shared_ptr<const fp::Item>, fp::Error> item) {
      if (item) version = (*item)->item_version();
    });
    EXPECT_TRUE(version) << id;
    return version.value_or(fp::ItemVersion{});
  }

  // "METHOD path" of every request since the first `since`, downloads and listings left out.
  std::vector<std::string> writes_since(std::size_t since) const {
    std::vector<std::string> writes;
    // A copy, so that both iterators of the loop belong to one container. The mark passed in must
    // be an earlier count, never more than the present one.
    const auto all = firm_.requests();
    for (auto request = all.begin() + static_cast<std::ptrdiff_t>(since); request != all.end(); ++request) {
      if (request->method != "GET") writes.push_back(request->method + " " + request->target);
    }
    return writes;
  }

  // Matches the whole "METHOD path" text, so a request for a sub-path of the same document doesn't
  // count.
  static bool sent(const std::vector<std::string>& writes, const std::string& write) {
    return std::ranges::find(writes, write) != writes.end();
  }

  // Built from firm_, which belongs to the base class and so exists before this member is
  // initialised.
  tq::testing::FakeDocuments documents_{firm_, "/v1"};
  tq::testing::TempFolder sources_;
};

TEST_F(DriveEditTest, ACreatedFolderOrFileIsAnsweredAsTheServiceHoldsIt) {
  ready();
  // The expected size tells the three cases apart: a folder has none, "abc" gives 3, and a file
  // created without contents has 0 instead of no size.
  const struct {
    std::string name;
    fp::ContentType type;
    std::optional<std::string> contents;
    std::optional<std::int64_t> size;
  } cases[] = {
      {"Payroll", fp::folder_content_type(), std::nullopt, std::nullopt},
      {"W2.pdf", fp::ContentType{"com.adobe.pdf"}, source("abc"), 3},
      {"Notes.txt", fp::ContentType{"public.plain-text"}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);

    const auto created =
        driver_->create({.parent_item_identifier = "f1", .filename = c.name, .content_type = c.type}, c.contents);

    ASSERT_TRUE(created.answer) << code_of(created.answer);
    EXPECT_EQ(created.answer->item.filename, c.name);
    EXPECT_EQ(created.answer->item.parent, "f1");
    EXPECT_EQ(created.answer->item.document_size, c.size);
    EXPECT_EQ(created.answer->fields_still_pending, 0u);
    EXPECT_FALSE(created.answer->should_fetch_content);
    EXPECT_EQ(created.progress_completed, 1);
    // The extension made the item, but the app's core is asked, which shows that the two share
    // what the data directory holds.
    EXPECT_TRUE(app_core_->resolve_item(created.answer->item.identifier).value()) << "the Drive recorded it";
  }
}

TEST_F(DriveEditTest, ACreationIsRefusedForANameOnTheIgnoreListOrAtTheTopOfTheDrive) {
  ready();
  const struct {
    std::string parent;
    std::string name;
    std::string code;
    bool reaches_service;
  } cases[] = {
      {"f1", ".DS_Store", "NSFileProviderErrorDomain -2010", false},
      {"f1", "~$Budget.xlsx", "NSFileProviderErrorDomain -2010", false},
      {root, "Payroll", "NSFileProviderErrorDomain -2005", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = requests();

    const auto created = driver_->create(
        {.parent_item_identifier = c.parent, .filename = c.name, .content_type = fp::folder_content_type()},
        std::nullopt);

    EXPECT_EQ(code_of(created.answer), c.code);
    // A refusal has to complete the progress just as a success does.
    EXPECT_EQ(created.progress_completed, 1);
    // The count includes GETs, so false means the refusal was decided without asking the service
    // anything.
    EXPECT_EQ(requests() > before, c.reaches_service);
  }
}

TEST_F(DriveEditTest, AModificationMovesThenRenamesThenSavesAndAnswersWhatStaysPending) {
  // f2 belongs to the same client as d1, which is what allows the move; the next test tries a
  // folder of the other client.
  ready({folder("f2", "smith", "Payroll")});
  const auto before = requests();
  const auto base = version_of("d1");

  // One call carries three changes, and they go out as separate requests. The base version has to
  // be the one read before the edit, since a save is checked against it.
  const auto all = driver_->modify(
      {.item_identifier = "d1", .parent_item_identifier = "f2", .filename = "Q1 signed.pdf", .item_version = base},
      fp::field_contents | fp::field_filename | fp::field_parent_item_identifier, source("new bytes"));

  ASSERT_TRUE(all.answer) << code_of(all.answer);
  EXPECT_EQ(all.answer->fields_still_pending, 0u);
  EXPECT_FALSE(all.answer->should_fetch_content);
  EXPECT_EQ(all.answer->item.parent, "f2");
  EXPECT_EQ(all.answer->item.filename, "Q1 signed.pdf");
  EXPECT_NE(all.answer->item.content_version, testing::SeenItem{}.content_version);
  EXPECT_EQ(all.progress_completed, 1);
  const auto writes = writes_since(before);
  const auto move = std::ranges::find(writes, "POST /v1/documents/d1/move");
  const auto rename = std::ranges::find(writes, "PATCH /v1/documents/d1");
  // Both must be found before their order means anything: a rename that was never sent would be
  // end(), which compares greater than the move and would pass the check below.
  ASSERT_NE(move, writes.end());
  ASSERT_NE(rename, writes.end());
  EXPECT_LT(move, rename);
  EXPECT_NE(version_of("d1").content_version, base.content_version) << "the contents were replaced";

  // A temporary name is left pending; the save still goes out.
  const auto saved = version_of("d1");
  // The version is read again because the first save replaced the contents; sending the old base
  // would be an overtaken save instead.
  const auto temporary = driver_->modify(
      {.item_identifier = "d1", .parent_item_identifier = "f2", .filename = "~$Q1 signed.pdf", .item_version = saved},
      fp::field_contents | fp::field_filename, source("newer bytes"));
  ASSERT_TRUE(temporary.answer) << code_of(temporary.answer);
  EXPECT_EQ(temporary.answer->fields_still_pending, fp::field_filename);
  EXPECT_EQ(temporary.answer->item.filename, "Q1 signed.pdf");
  EXPECT_NE(version_of("d1").content_version, saved.content_version);

  // Nothing to send: the item as the Drive holds it, the field left pending.
  const auto quiet = requests();
  // The name "x" differs from the stored one but isn't flagged as changed, so it must be ignored:
  // only the fields in the mask count.
  const auto last_used = driver_->modify({.item_identifier = "d1", .parent_item_identifier = "f2", .filename = "x"},
                                         fp::field_last_used_date, std::nullopt);
  ASSERT_TRUE(last_used.answer) << code_of(last_used.answer);
  EXPECT_EQ(last_used.answer->fields_still_pending, fp::field_last_used_date);
  EXPECT_EQ(last_used.answer->item.filename, "Q1 signed.pdf");
  EXPECT_TRUE(writes_since(quiet).empty());

  // Even with nothing to send the item is looked up, so an unknown id is an error and not an empty
  // success.
  const auto gone = driver_->modify({.item_identifier = "nope"}, fp::field_last_used_date, std::nullopt);
  EXPECT_EQ(code_of(gone.answer), "NSFileProviderErrorDomain -1005");
}

TEST_F(DriveEditTest, AFailedMoveStopsTheModificationAndAnOvertakenSaveAsksForTheServicesVersion) {
  ready({folder("f9", "jones", "Misc")});
  const auto before = requests();

  const auto moved = driver_->modify({.item_identifier = "d1", .parent_item_identifier = "f9", .filename = "Q2.pdf"},
                                     fp::field_filename | fp::field_parent_item_identifier, std::nullopt);

  EXPECT_FALSE(moved.answer) << "a document cannot leave its client";
  // The rename was asked for in the same call, so its absence shows that the steps after a failed
  // one are dropped.
  EXPECT_FALSE(sent(writes_since(before), "PATCH /v1/documents/d1")) << "no rename after a failed move";

  const auto base = version_of("d1");
  // Replaced after the base was read, which makes that base stale. The new size of 5 can't be
  // mistaken for the four bytes of "mine", so the size in the answer tells whose version came
  // back.
  drive_->replace_content("d1", 5, std::string(64, 'b'));
  const auto overtaken = driver_->modify(
      {.item_identifier = "d1", .parent_item_identifier = "f1", .filename = "Q1.pdf", .item_version = base},
      fp::field_contents, source("mine"));

  ASSERT_TRUE(overtaken.answer) << code_of(overtaken.answer);
  // An overtaken save is answered as a success: the contents stay pending and the framework is
  // told to fetch, with no error returned.
  EXPECT_EQ(overtaken.answer->fields_still_pending, fp::field_contents);
  EXPECT_TRUE(overtaken.answer->should_fetch_content);
  EXPECT_EQ(overtaken.answer->item.document_size, 5) << "the service's version";
}

TEST_F(DriveEditTest, ADeletionTrashesTheItemOrHandsARefusalBackAsTheFrameworksRejectedDeletion) {
  ready();
  drive_->set_read_only("d1", true);
  // The flag was set after the first listing, so the root is listed again to pull it in before the
  // deletion.
  ASSERT_FALSE(driver_->list(root).error);
  const struct {
    std::string id;
    std::string code;
  } cases[] = {
      {"d2", "no error"},
      {"d1", "NSFileProviderErrorDomain -1006"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);

    const auto removed = driver_->remove(c.id);

    // The answer here is an optional error, so a value means failure.
    EXPECT_EQ(removed.answer ? testing::describe(*removed.answer) : "no error", c.code);
    EXPECT_EQ(removed.progress_completed, 1);
    EXPECT_EQ(removed.progress_total, 1);
  }
  // The app's core pulls from the service first, so the two checks below reflect what the service
  // holds and not merely what the extension noted locally.
  ASSERT_TRUE(app_core_->sync_down().get());
  EXPECT_FALSE(app_core_->resolve_item("d2").value()) << "trashed on the service";
  EXPECT_TRUE(app_core_->resolve_item("d1").value());
}

}  // namespace
}  // namespace zarvel::drive
