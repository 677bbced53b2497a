#pragma once

// A user whose app group container exists, with files to share and the app's socket path.

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "zarvel/handoff/product.hpp"

namespace zarvel::share {

class ShareFixture : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(container()); }

  std::filesystem::path data() const { return temp_.path() / "data"; }
  std::filesystem::path container() const { return data() / "group-containers" / std::string(handoff::app_group); }
  std::filesystem::path spool() const { return container() / "print-spool"; }
  std::filesystem::path socket() const { return container() / "tqcore.sock"; }

  // A file to share at `relative` below the shared-files folder.
  std::filesystem::path shared_file(const std::string& relative, const std::string& contents = "bytes") const {
    auto path = temp_.path() / "shared" / relative;
    std::filesystem::create_directories(path.parent_path());
    tq::testing::write_file(path, contents);
    return path;
  }

  tq::testing::TempFolder temp_;
};

}  // namespace zarvel::share
