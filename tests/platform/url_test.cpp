/*
 * Checks that file paths survive the trip to URL text and back, and which bytes are accepted as a
 * URL.
 */
#include "tq/platform/url.hpp"

#include <gtest/gtest.h>

namespace tq::platform {
namespace {

TEST(FileUrl, EncodesThePathAndGivesItBack) {
  // Left unescaped, the %, # and ? would be read as URL syntax and cut or change the path; the
  // root is the shortest path there is.
  const std::string paths[] = {"/tmp/a b.txt", "/tmp/50% #1?.pdf", "/tmp/Überweisung.pdf", "/"};
  for (const auto& path : paths) {
    auto url = Url::file(path);
    EXPECT_TRUE(url.text().starts_with("file:///")) << url.text();
    EXPECT_TRUE(url.is_file_url());
    EXPECT_EQ(url.path(), path);
  }
  EXPECT_EQ(Url::file("/tmp/a b.txt").text(), "file:///tmp/a%20b.txt");
}

TEST(Url, LastPathComponentIsTheLastNonEmptySegment) {
  EXPECT_EQ(Url::file("/tmp/a b.txt").last_path_component(), "a b.txt");
  EXPECT_EQ(Url::file("/tmp/folder/").last_path_component(), "folder");
  EXPECT_EQ(Url::file("/").last_path_component(), "/");
}

TEST(Url, ComesBackFromItsDataRepresentation) {
  auto url = Url::file("/tmp/a b.txt");
  auto read = Url::from_data_representation(url.data_representation());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->path(), "/tmp/a b.txt");

  // A URL of another scheme is read too, but is not a file URL.
  auto web = Url::from_data_representation(std::vector<std::uint8_t>{'h', 't', 't', 'p', 's', ':', '/', '/', 'x', '/'});
  ASSERT_TRUE(web);
  EXPECT_FALSE(web->is_file_url());

  // A raw space is not allowed in a URL, so this text is refused.
  std::string not_a_url = "file:///a b";
  EXPECT_FALSE(Url::from_data_representation(std::vector<std::uint8_t>(not_a_url.begin(), not_a_url.end())));
}

}  // namespace
}  // namespace tq::platform
