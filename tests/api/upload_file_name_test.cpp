/*
 * Checks which file name is taken from a path by running one table of paths through
 * upload_file_name.
 */
#include "tq/api/documents/upload_file_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tq::api {
namespace {

TEST(UploadFileName, IsTheLastComponentThatNamesAFile) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  };
  // Trailing slashes and "." are passed over, so "a//./" gives "a", while a final ".." gives no
  // name; the names in the last two paths are not valid UTF-8.
  for (const auto& c : {Case{"/Users/ada/Q1 report.pdf", "Q1 report.pdf"}, Case{"Q1.pdf", "Q1.pdf"},
                        Case{"a/", "a"}, Case{"a/.", "a"}, Case{"a//./", "a"}, Case{"../a", "a"},
                        Case{"caf\u00e9.pdf", "caf\u00e9.pdf"}, Case{"/", std::nullopt}, Case{"", std::nullopt},
                        Case{".", std::nullopt}, Case{"..", std::nullopt}, Case{"a/..", std::nullopt},
                        Case{"a/../", std::nullopt}, Case{"dir/scan\xff.pdf", std::nullopt},
                        Case{"dir/\xc3", std::nullopt}}) {
    EXPECT_EQ(upload_file_name(c.path), c.name) << c.path;
  }
}

}  // namespace
}  // namespace tq::api
