/*
 * Runs pick_pdf over argument lists that mix titles, options and paths, and checks which path, if
 * any, it picks.
 */
#include "zarvel/printdrop/pick_pdf.hpp"

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>
#include <sys/stat.h>


namespace zarvel::printdrop {
namespace {

TEST(PickPdf, PrefersAPdfNamedFileThenAnyRegularFile) {
  tq::testing::TempFolder temp;
  auto in = [&](const std::string& name) { return (temp.path() / name).native(); };
  tq::testing::write_file(in("doc.pdf"), "%PDF");
  tq::testing::write_file(in("SCAN.PDF"), "%PDF");
  tq::testing::write_file(in("job"), "%PDF");
  std::filesystem::create_directory(in("folder.pdf"));
  ::mkfifo(in("pipe.pdf").c_str(), 0600);

  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> pdf;
  };
  // In the second case the PDF name wins though it comes later and is in capitals. A folder and a
  // pipe are passed over despite their names, and so is a regular file's path with a slash after
  // it.
  const Case cases[] = {
      {{"Quarterly report", "-o media=A4", in("doc.pdf")}, in("doc.pdf")},
      {{in("job"), in("SCAN.PDF")}, in("SCAN.PDF")},
      {{"Title", in("job")}, in("job")},
      {{in("missing.pdf"), in("folder.pdf"), in("pipe.pdf")}, std::nullopt},
      {{in("job") + "/"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_pdf(c.arguments), c.pdf);
}

}  // namespace
}  // namespace zarvel::printdrop
