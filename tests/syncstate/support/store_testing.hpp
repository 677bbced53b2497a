#pragma once

// Real database files for store tests: a private temporary folder, the store opened the way the
// core opens it, a plain connection for looking behind the store's back, and short builders
// of server changes.

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tq/syncstate/store.hpp"

namespace tq::syncstate::testing {

using TempDir = tq::testing::TempFolder;

// The value of a store answer; an error fails the test and answers an empty value.
template <class T>
T ok(StateResult<T> result) {
  EXPECT_TRUE(result) << result.error().debug_string();
  if (!result) return T{};
  return std::move(*result);
}
inline void ok(StateResult<void> result) {
  EXPECT_TRUE(result) << result.error().debug_string();
}

// Opens with the naming rule the core uses.
StateResult<Store> open_store(const std::filesystem::path& path);

// A connection of its own to `path`, with foreign keys off, for preparing and inspecting files.
sql::Connection raw_connection(const std::filesystem::path& path);
void exec(sql::Connection& db, const std::string& sql);
// The first column of the first row; fails the test when there is none or it is NULL.
std::int64_t int_of(sql::Connection& db, const std::string& sql);
std::optional<std::string> text_of(sql::Connection& db, const std::string& sql);
std::vector<std::string> texts_of(sql::Connection& db, const std::string& sql);
std::vector<std::string> columns_of(sql::Connection& db, const std::string& table);

// Every column of every row, so that any write shows.
std::vector<std::string> every_row(const std::filesystem::path& db);
// Sets every row's stamp to kAgedStamp, so that a later restamp shows.
inline constexpr std::string_view kAgedStamp = "2000-01-01T00:00:00.000";
void age_stamps(const std::filesystem::path& db);
// Every row, in row order, by its ids, place and name, with whether its stamp moved since
// age_stamps and to which form: two files that took the same changes in different ways compare
// equal.
std::vector<std::string> rows_and_stamps(const std::filesystem::path& db);

Snapshot snapshot(std::string name, std::optional<std::string> parent = std::nullopt);
ServerChange change(ServerOp op, NodeKind kind, std::string account, std::string item,
                    Snapshot snapshot, std::int64_t seq = 1);
// A document or folder created under `parent` (top of its client when none).
ServerChange created(NodeKind kind, std::string account, std::string item, std::string name,
                     std::optional<std::string> parent = std::nullopt);

// A store on a file of its own, for holding one way of applying changes against another.
class StoreFile {
 public:
  StoreFile();
  Store& store() { return *store_; }
  std::filesystem::path db() const { return dir_.file("state.sqlite3"); }

 private:
  TempDir dir_;
  std::optional<Store> store_;
};

// A store on "state.sqlite3" in a fresh folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  Store& store() { return *store_; }
  std::filesystem::path db_path() const { return dir_.file("state.sqlite3"); }
  sql::Connection raw() { return raw_connection(db_path()); }

  // Applies the change and fails the test on an error.
  ChangeEffect apply(const ServerChange& change);
  // Every column of every row, so that any write shows.
  std::vector<std::string> every_row();

 private:
  TempDir dir_;
  std::optional<Store> store_;
};

}  // namespace tq::syncstate::testing
