// What the framework reads of the Drive's items.

#include "zarvel/drive/drive_item.hpp"

#include <gtest/gtest.h>

namespace zarvel::drive {
namespace {

using namespace std::chrono;

// Checks how DriveItem turns one DriveItemFields record into the identifiers, names, types, sizes,
// versions, dates and capability bits the framework reads, and how DriveRootItem answers much the
// same from a display name alone. Two builders supply a valid document and a valid folder; a test
// changes the fields it is about, wraps the record in an item and compares the answers. Version
// bytes go through a small helper so that they compare as text. The tests share no state, so their
// order does not matter.
DriveItemFields document(std::string name = "Q1.pdf") {
  return {.id = "d1", .parent_id = "f1", .name = std::move(name), .is_folder = false, .size = 1234,
          .content_version = "\"3-abcdef12\"", .metadata_version = "m-7", .read_only = false,
          .modified_at = "2026-11-21T10:15:30.123Z"};
}

// An empty parent id makes this a client's root folder, any other id a nested one. The size of 99
// lets the size test show that a folder reports no size even when its record carries one.
DriveItemFields folder(std::string parent_id) {
  return {.id = "f1", .parent_id = std::move(parent_id), .name = "Tax", .is_folder = true, .size = 99,
          .content_version = "", .metadata_version = "m-1", .read_only = false, .modified_at = ""};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(DriveItem, CapabilitiesByKindPlaceAndLock) {
  auto locked_root = folder("");
  locked_root.read_only = true;
  auto locked_document = document();
  locked_document.read_only = true;
  // The lock outranks kind and place: the same folder drops from 3 to 1 and the same document from
  // 47 to 1.
  EXPECT_EQ(DriveItem(locked_root).capabilities(), 1u);
  EXPECT_EQ(DriveItem(locked_document).capabilities(), 1u);
  EXPECT_EQ(DriveItem(folder("")).capabilities(), 3u) << "a client's root folder";
  EXPECT_EQ(DriveItem(folder("f0")).capabilities(), 47u) << "the same folder moved under another";
  EXPECT_EQ(DriveItem(document()).capabilities(), 47u);
}

TEST(DriveItem, IdentifiersNamesAndTypes) {
  // Each accent here is a plain e followed by a combining mark. The framework's filename joins the
  // two into one character, while the stored name keeps the service's sequence, so the two strings
  // differ in bytes though they look alike.
  auto fields = document("Re\u0301sume\u0301.PDF");
  fields.service_name = fields.name;
  const DriveItem item(fields);
  EXPECT_EQ(item.item_identifier(), "d1");
  EXPECT_EQ(item.parent_item_identifier(), "f1");
  EXPECT_EQ(item.filename(), "R\u00e9sum\u00e9.PDF");
  EXPECT_EQ(item.stored_filename(), "Re\u0301sume\u0301.PDF") << "as the service stores it";
  EXPECT_EQ(item.content_type().identifier, "com.adobe.pdf");
  EXPECT_EQ(DriveItem(document("notes.qqq")).content_type().identifier, "public.data");
  // A name that is nothing but a dot and letters has no extension, so it falls back to plain data
  // just as README does.
  EXPECT_EQ(DriveItem(document(".pdf")).content_type().identifier, "public.data");
  EXPECT_EQ(DriveItem(document("README")).content_type().identifier, "public.data");
  EXPECT_EQ(DriveItem(folder("")).content_type().identifier, "public.folder");
  EXPECT_EQ(DriveItem(folder("")).parent_item_identifier(), "NSFileProviderRootContainerItemIdentifier");
}

TEST(DriveItem, SizesVersionsAndDownloadState) {
  const DriveItem item(document());
  EXPECT_EQ(item.document_size(), 1234);
  EXPECT_FALSE(item.is_downloaded());
  EXPECT_TRUE(item.is_uploaded());
  EXPECT_EQ(text_of(item.item_version().content_version), "\"3-abcdef12\"");
  EXPECT_EQ(text_of(item.item_version().metadata_version), "m-7");

  // Zero is a real size and must stay distinct from the missing size of a folder. With no content
  // version the item answers its metadata version, m-7, instead of empty bytes.
  auto empty = document();
  empty.size = 0;
  empty.content_version = "";
  EXPECT_EQ(DriveItem(empty).document_size(), 0);
  EXPECT_EQ(text_of(DriveItem(empty).item_version().content_version), "m-7");

  EXPECT_EQ(DriveItem(folder("")).document_size(), std::nullopt);
  // A folder has no bytes to fetch and so counts as present, where a document built with the same
  // defaults does not.
  EXPECT_TRUE(DriveItem(folder("")).is_downloaded());
}

TEST(DriveItem, ModificationDatesInEitherInternetForm) {
  const auto whole = sys_days{2026y / November / 21} + 10h + 15min + 30s;
  EXPECT_EQ(parse_modified_at("2026-11-21T10:15:30Z"), whole);
  EXPECT_EQ(parse_modified_at("2026-11-21T10:15:30.500Z"), whole + 500ms);
  // 11:15:30 at one hour ahead of UTC is 10:15:30 UTC, the same instant as the first case.
  EXPECT_EQ(parse_modified_at("2026-11-21T11:15:30+01:00"), whole);
  // A date without a time is refused, not read as midnight.
  EXPECT_EQ(parse_modified_at("2026-11-21"), std::nullopt);
  EXPECT_EQ(parse_modified_at("soon"), std::nullopt);
  EXPECT_EQ(parse_modified_at(""), std::nullopt);
  EXPECT_EQ(DriveItem(document()).content_modification_date(), whole + 123ms);
}

TEST(DriveRootItem, IsReadableOnlyAndNamedAsGiven) {
  const DriveRootItem root("Acme CPA");
  EXPECT_EQ(root.item_identifier(), "NSFileProviderRootContainerItemIdentifier");
  // The root names itself as its parent, which ends the chain of parents.
  EXPECT_EQ(root.parent_item_identifier(), "NSFileProviderRootContainerItemIdentifier");
  EXPECT_EQ(root.filename(), "Acme CPA");
  EXPECT_EQ(root.capabilities(), 1u);
  EXPECT_EQ(root.content_type().identifier, "public.folder");
  EXPECT_EQ(text_of(root.item_version().content_version), "root-1");
  EXPECT_EQ(text_of(root.item_version().metadata_version), "root-1");
}

}  // namespace
}  // namespace zarvel::drive
