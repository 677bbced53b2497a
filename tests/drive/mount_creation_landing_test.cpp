// A new file of the mounted Drive moved to another client's folder while its creation is in
// flight: the creation lands where it was offered, in the first client's folder, and the
// document is then carried where the user put it, as mv carries a file between two file
// systems, since the service moves nothing between clients. The document left where it landed
// keeps that name until it is deleted, and a new file there is never taken for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/held_upload.hpp"
#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

class MountCreationLandingElsewhereTest : public testing::MountFixture {
 protected:
  // Smith: Tax/Q1.pdf (d1); Baker: an empty folder Files (b1).
  void ready() {
    smith_with_tax_folder();
    add_document("d1", "smith", "Q1.pdf", "abc", "f1");
    drive_->add_client({.id = "baker", .name = "Baker"});
    drive_->add_item(folder("b1", "baker", "Files"));
    mount();
    ASSERT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  }

  // The names of the documents the service holds in `folder` of `account`, sorted.
  std::vector<std::string> documents_in(const std::string& account, const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& item : drive_->items_of(account)) {
      if (!item.is_folder && item.parent_id == folder) names.push_back(item.name);
    }
    std::ranges::sort(names);
    return names;
  }

  // New documents in Baker's folder are refused for a while, until the next refuse_when.
  void refuse_copies_to_baker() {
    firm_.refuse_when([](const tq::testing::RecordedRequest& request) -> std::optional<tq::testing::Reply> {
      if (request.path() != "/v1/documents/uploads" || !to_baker(request)) return std::nullopt;
      return tq::testing::Reply::json(503, "{}");
    });
  }
  std::size_t copies_to_baker_asked() const { return std::ranges::count_if(firm_.requests(), to_baker); }
  static bool to_baker(const tq::testing::RecordedRequest& request) {
    return request.method == "POST" && request.path() == "/v1/documents/uploads" &&
           request.body.find("\"b1\"") != std::string::npos;
  }

  // Whether Smith's Tax folder holds `bytes` as the document named `name`.
  bool in_smiths_tax(const std::string& name, const std::string& bytes) const {
    const auto item = item_named("smith", name);
    return item && item->parent_id == "f1" && item->sha256 == tq::base::sha256_hex(bytes);
  }
};

TEST_F(MountCreationLandingElsewhereTest, IsMovedWhereTheUserPutIt) {
  // Nothing waits at an unmount for a creation the fake holds.
  unmount_wait_ = std::chrono::milliseconds(0);
  ready();
  const struct {
    std::string what;
    std::string created;
    std::string moved_to;
    std::string name;
    // The Drive is mounted again while the creation is held, and shows the file in its new
    // folder before the creation lands; the first client's folder is not listed again.
    bool remounted;
  } cases[] = {
      {"moved and renamed", "Draft.pdf", "Baker/Files/Letter.pdf", "Letter.pdf", false},
      {"moved, and mounted again before it lands", "Notes.pdf", "Baker/Files/", "Notes.pdf", true},
  };
  std::vector<std::string> in_baker;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::HeldUpload held(documents_, c.created);
    tq::testing::RunningChild copy({.program = "cp",
                                    .arguments = {outside_file(c.created, c.what), at("Smith/Tax/" + c.created)},
                                    .error_file = scratch_.file("copy-err-" + c.created)});
    ASSERT_TRUE(held.arrived()) << "the creation is in flight";

    output_of({"mv", at("Smith/Tax/" + c.created), at(c.moved_to)});
    in_baker.push_back(c.name);
    std::ranges::sort(in_baker);
    if (c.remounted) {
      remount();
      // The unmount cut the copy's close: the file's record carries its bytes on.
      copy.wait();
      EXPECT_EQ(ls("Baker/Files"), in_baker);
    }
    held.release();
    if (!c.remounted) {
      const auto copied = copy.wait();
      EXPECT_TRUE(copied.succeeded()) << copied.err;
    }

    EXPECT_TRUE(eventually([&] {
      const auto item = item_named("baker", c.name);
      return documents_in("baker", "b1") == in_baker && item && item->sha256 == tq::base::sha256_hex(c.what) &&
             documents_in("smith", "f1") == std::vector<std::string>{"Q1.pdf"};
    })) << "Baker holds " << ::testing::PrintToString(documents_in("baker", "b1")) << ", Smith holds "
        << ::testing::PrintToString(documents_in("smith", "f1"));
    EXPECT_EQ(ls("Baker/Files"), in_baker);
    EXPECT_EQ(output_of({"cat", at("Baker/Files/" + c.name)}), c.what);
    EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  }

  remount();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(ls("Baker/Files"), in_baker);
  EXPECT_EQ(documents_in("baker", "b1"), in_baker);
  for (const auto& c : cases) EXPECT_EQ(output_of({"cat", at("Baker/Files/" + c.name)}), c.what);
}

// The service knows an upload by the place it was offered at: a new file offered under the
// name a renamed file's creation was offered under must not be taken for that creation, nor
// for the document it made while that document still bears the name.
TEST_F(MountCreationLandingElsewhereTest, ANewFileUnderTheNameARenamedFilesCreationWasOfferedUnderIsADocumentOfItsOwn) {
  // Nothing waits at an unmount for a creation the fake holds.
  unmount_wait_ = std::chrono::milliseconds(0);
  ready();
  const struct {
    std::string what;
    // The Drive is mounted again while the first creation is held, which the next mount sends
    // again from its record.
    bool remounted;
    std::string stem;
  } cases[] = {
      {"written while the renamed file's creation is in flight", false, "Draft"},
      {"written while the renamed file's creation, cut by a remount, is sent again", true, "Lease"},
  };
  std::vector<std::string> in_tax{"Q1.pdf"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto offered = c.stem + ".pdf";
    const auto renamed = c.stem + " signed.pdf";
    const auto first = "first " + c.stem;
    const auto second = "second " + c.stem;
    testing::HeldUpload creation(documents_, offered);
    tq::testing::RunningChild copy({.program = "cp",
                                    .arguments = {outside_file(offered, first), at("Smith/Tax/" + offered)},
                                    .error_file = scratch_.file("copy-err-" + offered)});
    ASSERT_TRUE(creation.arrived()) << "the creation is in flight";
    if (c.remounted) {
      remount();
      // The unmount cut the copy's close: the file's record carries its bytes on.
      copy.wait();
    }
    output_of({"mv", at("Smith/Tax/" + offered), at("Smith/Tax/" + renamed)});
    tq::testing::RunningChild write_again({.program = "cp",
                                           .arguments = {outside_file("again-" + offered, second),
                                                         at("Smith/Tax/" + offered)},
                                           .error_file = scratch_.file("write-err-" + offered)});
    creation.release();
    if (!c.remounted) {
      const auto copied = copy.wait();
      EXPECT_TRUE(copied.succeeded()) << copied.err;
    }
    const auto written = write_again.wait();
    EXPECT_TRUE(written.succeeded()) << written.err;

    in_tax.push_back(offered);
    in_tax.push_back(renamed);
    std::ranges::sort(in_tax);
    EXPECT_TRUE(eventually([&] { return in_smiths_tax(renamed, first) && in_smiths_tax(offered, second); }))
        << "Smith holds " << ::testing::PrintToString(documents_in("smith", "f1"));
    EXPECT_EQ(documents_in("smith", "f1"), in_tax);
    EXPECT_EQ(ls("Smith/Tax"), in_tax);
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + renamed)}), first);
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + offered)}), second);
  }

  remount();
  EXPECT_EQ(ls("Smith/Tax"), in_tax);
  EXPECT_EQ(documents_in("smith", "f1"), in_tax);
  for (const auto& c : cases) {
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.stem + " signed.pdf")}), "first " + c.stem);
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.stem + ".pdf")}), "second " + c.stem);
  }
}

// The document a creation made where it was offered, carried to another client by a copy, is
// deleted once the copy is there; until then the service would take a new file offered under
// its name for it, and the deletion would then take the new file's bytes with it.
TEST_F(MountCreationLandingElsewhereTest, ANewFileUnderTheNameOfADocumentCarriedAwayWaitsForItsDeletion) {
  ready();
  enum class Written { while_created, while_the_copy_is_refused, while_the_deletion_is_refused };
  const struct {
    std::string what;
    std::string name;
    Written written;
  } cases[] = {
      {"written once the copy is there", "Draft.pdf", Written::while_the_deletion_is_refused},
      {"written while the creation is in flight", "Letter.pdf", Written::while_created},
      {"written while the copy is refused", "Memo.pdf", Written::while_the_copy_is_refused},
  };
  std::vector<std::string> in_tax{"Q1.pdf"};
  std::vector<std::string> in_baker;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto left_in_smith = [&] {
      return std::ranges::any_of(drive_->items_of("smith"), [&](const tq::testing::FakeDriveItem& item) {
        return item.sha256 == tq::base::sha256_hex("first " + c.name);
      });
    };
    testing::HeldUpload creation(documents_, c.name);
    tq::testing::RunningChild copy({.program = "cp",
                                    .arguments = {outside_file(c.name, "first " + c.name), at("Smith/Tax/" + c.name)},
                                    .error_file = scratch_.file("copy-err-" + c.name)});
    ASSERT_TRUE(creation.arrived()) << "the creation is in flight";
    output_of({"mv", at("Smith/Tax/" + c.name), at("Baker/Files/" + c.name)});

    // Taken for the document left there, the new file would be sent as its next version: held
    // in flight, so that the deletion is made first.
    std::optional<testing::HeldUpload> next_version;
    std::optional<tq::testing::RunningChild> write;
    const auto write_mine = [&] {
      next_version.emplace(documents_, [](const tq::testing::UploadSession& session) {
        return session.version_of.has_value();
      });
      // Its close may fail while the deletion is refused, as in an outage; its bytes stay pending.
      write.emplace(tq::testing::ChildProgram{
          .program = "cp",
          .arguments = {outside_file("Mine.pdf", "mine " + c.name), at("Smith/Tax/" + c.name)},
          .error_file = scratch_.file("write-err-" + c.name)});
    };
    if (c.written == Written::while_created) {
      write_mine();
    } else if (c.written == Written::while_the_copy_is_refused) {
      refuse_copies_to_baker();
    } else {
      refuse_deletions();
    }
    const auto deletions = deletions_asked();
    const auto copies = copies_to_baker_asked();
    creation.release();
    const auto copied = copy.wait();
    EXPECT_TRUE(copied.succeeded()) << copied.err;
    if (c.written == Written::while_the_copy_is_refused) {
      ASSERT_TRUE(eventually([&] { return copies_to_baker_asked() > copies; })) << "the copy is refused for a while";
      ASSERT_TRUE(left_in_smith());
      write_mine();
      ASSERT_TRUE(eventually([&] { return tq::testing::read_file(at("Smith/Tax/" + c.name)) == "mine " + c.name; }));
      firm_.refuse_when({});
    }
    if (c.written == Written::while_the_deletion_is_refused) {
      ASSERT_TRUE(eventually([&] { return item_named("baker", c.name) && deletions_asked() > deletions; }))
          << "the copy is in Baker's folder, and the deletion of what the creation made in Smith's is refused";
      ASSERT_TRUE(left_in_smith()) << "the document the creation made stays until its deletion is made";
      write_mine();
      firm_.refuse_when({});
    }
    EXPECT_TRUE(eventually([&] { return !left_in_smith(); })) << "the document left there is deleted";
    next_version->release();
    write->wait();

    in_tax.push_back(c.name);
    std::ranges::sort(in_tax);
    in_baker.push_back(c.name);
    std::ranges::sort(in_baker);
    EXPECT_TRUE(eventually([&] { return in_smiths_tax(c.name, "mine " + c.name); }))
        << "Smith holds " << ::testing::PrintToString(documents_in("smith", "f1"));
    EXPECT_EQ(documents_in("smith", "f1"), in_tax);
    EXPECT_EQ(documents_in("baker", "b1"), in_baker);
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.name)}), "mine " + c.name);
    EXPECT_EQ(output_of({"cat", at("Baker/Files/" + c.name)}), "first " + c.name);
  }

  remount();
  EXPECT_EQ(ls("Smith/Tax"), in_tax);
  EXPECT_EQ(ls("Baker/Files"), in_baker);
  for (const auto& c : cases) EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.name)}), "mine " + c.name);
}

}  // namespace
}  // namespace zarvel::drive
