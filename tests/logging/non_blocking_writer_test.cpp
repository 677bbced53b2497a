#include "tq/base/non_blocking_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace tq::base {
namespace {

using ::testing::ElementsAre;

// A disk that hangs until told to go on, and remembers what reached it.
class StuckDisk {
 public:
  NonBlockingWriter::WriteLine writer() {
    return [this](std::string_view line) {
      if (!first_taken_) {
        first_taken_ = true;
        taken_.set_value();
        go_on_.get_future().wait();
      }
      std::scoped_lock lock(written_lock_);
      written_.emplace_back(line);
    };
  }
  void wait_until_stuck() { taken_.get_future().wait(); }
  void go_on() { go_on_.set_value(); }
  std::vector<std::string> written() {
    std::scoped_lock lock(written_lock_);
    return written_;
  }

 private:
  bool first_taken_ = false;  // writer thread only
  std::promise<void> taken_;
  std::promise<void> go_on_;
  std::mutex written_lock_;
  std::vector<std::string> written_;  // guarded by written_lock_
};

TEST(NonBlockingWriter, DropsNewLinesWhileTheQueueIsFullAndWritesTheRest) {
  StuckDisk disk;
  {
    NonBlockingWriter writer(disk.writer(), 2);
    ASSERT_TRUE(writer.offer("1"));
    disk.wait_until_stuck();  // "1" is being written, the queue is empty

    EXPECT_TRUE(writer.offer("2"));
    EXPECT_TRUE(writer.offer("3"));
    EXPECT_FALSE(writer.offer("4"));
    disk.go_on();
  }

  EXPECT_THAT(disk.written(), ElementsAre("1", "2", "3"));
}

TEST(NonBlockingWriter, WritesEverythingQueuedBeforeItStops) {
  std::vector<std::string> written;  // read only after the writer thread has ended
  {
    NonBlockingWriter writer([&](std::string_view line) { written.emplace_back(line); });
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(writer.offer(std::to_string(i)));
  }

  ASSERT_EQ(written.size(), 1000u);
  EXPECT_EQ(written.front(), "0");
  EXPECT_EQ(written.back(), "999");
}

}  // namespace
}  // namespace tq::base
