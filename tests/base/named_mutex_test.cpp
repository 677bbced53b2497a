/*
 * Checks a mutex that owns the value it guards and is reached through guards. A guard destroyed by
 * an exception that began during its life marks the mutex broken; from then on lock returns an
 * error and lock_or_throw throws, until clear_broken is called. The tests also cover exceptions
 * that must not leave the mark, and use from several threads.
 */
#include "tq/base/named_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tq::base {
namespace {

// Unwinding destroys the guard after the value has changed, so the mutex ends up broken with "half
// written" inside.
void fail_while_holding(NamedMutex<std::string>& mutex) {
  auto guard = mutex.lock_or_throw();
  *guard = "half written";
  throw std::runtime_error("failed while holding the lock");
}

TEST(NamedMutex, GuardsItsValue) {
  NamedMutex<std::string> mutex("token lock", "first");
  EXPECT_EQ(mutex.name(), "token lock");
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    // The first star unwraps the result of lock, the second reaches the guarded value.
    EXPECT_EQ(**guard, "first");
    **guard = "second";
  }
  EXPECT_EQ(*mutex.lock_or_throw(), "second");
  EXPECT_EQ(mutex.lock_or_throw()->size(), 6u);
  EXPECT_FALSE(mutex.broken());
}

TEST(NamedMutex, AFailingHolderBreaksItUntilCleared) {
  NamedMutex<std::string> mutex("token lock", "first");
  EXPECT_THROW(fail_while_holding(mutex), std::runtime_error);
  EXPECT_TRUE(mutex.broken());

  auto refused = mutex.lock();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().name, "token lock");
  EXPECT_EQ(refused.error().message(), "token lock poisoned");
  try {
    mutex.lock_or_throw();
    FAIL() << "a broken mutex was locked";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "token lock poisoned");
  }
  EXPECT_TRUE(mutex.broken());  // refusing does not clear the mark

  mutex.clear_broken();
  auto guard = mutex.lock();
  ASSERT_TRUE(guard);
  // Clearing removes only the mark; the value stays as the failed holder left it, so whoever
  // clears it must check or reset the value.
  EXPECT_EQ(**guard, "half written");
}

TEST(NamedMutex, AnExceptionCaughtInsideTheScopeDoesNotBreakIt) {
  NamedMutex<int> mutex("device lock", 0);
  {
    auto guard = mutex.lock_or_throw();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
      *guard = 1;
    }
  }
  EXPECT_FALSE(mutex.broken());
}

// Locking from a destructor that runs during unwinding: the exception was already in flight
// when the guard was taken, so the guard's own normal end must not break the mutex.
struct LocksWhileUnwinding {
  NamedMutex<int>& mutex;
  // The temporary guard lives until the end of this statement, so the lock is released while the
  // outer exception is still in flight.
  ~LocksWhileUnwinding() { *mutex.lock_or_throw() += 1; }
};

TEST(NamedMutex, ALockTakenDuringUnwindingAndReleasedNormallyDoesNotBreakIt) {
  NamedMutex<int> mutex("hook lock", 0);
  try {
    LocksWhileUnwinding locker{mutex};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.broken());
  EXPECT_EQ(*mutex.lock_or_throw(), 1);
}

TEST(NamedMutex, SerialisesThreads) {
  NamedMutex<std::vector<int>> mutex("listener lock");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&mutex] {
      // The temporary guard holds the lock through the whole push_back. With 4 threads of 1000
      // rounds, a lost update would leave fewer than 4000 elements.
      for (int i = 0; i < 1000; ++i) mutex.lock_or_throw()->push_back(i);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mutex.lock_or_throw()->size(), 4000u);
}

}  // namespace
}  // namespace tq::base
