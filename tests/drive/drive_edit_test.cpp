// Finder's edits through the extension, driven as the framework drives it, against the fake
// service's Drive with the app's core and the extension's core on one data directory.

#include <gtest/gtest.h>
#include <tq/testing/fake_documents.hpp>
#include <tq/testing/temp_folder.hpp>

#include "support/drive_extension_fixture.hpp"

namespace zarvel::drive {
namespace {

const std::string root(fp::root_container_item_identifier);

template <class T>
std::string code_of(const std::expected<T, fp::Error>& answer) {
  return answer ? "no error" : testing::describe(answer.error());
}

class DriveEditTest : public testing::DriveExtensionFixture {
 protected:
  void ready() {
    drive_->serve_uploads_of(documents_);
    documents_.settle_on_complete(true);
    two_clients();
    app_adopts_firm_and_registers();
    start_extension();
    ASSERT_FALSE(driver_->list(root).error);
  }

  std::size_t requests() const { return firm_.requests().size(); }

  std::string source(const std::string& contents) const {
    const auto path = sources_.file("source.pdf");
    tq::testing::write_file(path, contents);
    return path.string();
  }

  tq::testing::FakeDocuments documents_{firm_, "/v1"};
  tq::testing::TempFolder sources_;
};

TEST_F(DriveEditTest, ACreatedFolderOrFileIsAnsweredAsTheServiceHoldsIt) {
  ready();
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
    EXPECT_EQ(created.progress_completed, 1);
    EXPECT_EQ(requests() > before, c.reaches_service);
  }
}

}  // namespace
}  // namespace zarvel::drive
