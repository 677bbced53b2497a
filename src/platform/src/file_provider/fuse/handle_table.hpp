#pragma once

// The objects behind the file handles the kernel holds. A handle is the object's address, so
// a request finds its object without a lookup; the table owns every object until the kernel
// releases its handle, and frees what the kernel never released when the mount ends.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tq::platform::file_provider::fuse {

template <class T>
class HandleTable {
 public:
  std::uint64_t add(std::unique_ptr<T> object) {
    const auto handle = reinterpret_cast<std::uint64_t>(object.get());
    std::scoped_lock lock(mutex_);
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  // Only for a handle the kernel holds, which it cannot release while the request runs.
  static T& get(std::uint64_t handle) { return *reinterpret_cast<T*>(handle); }

  // Calls `visit` with every object, none of which is released meanwhile.
  template <class F>
  void each(F visit) {
    std::scoped_lock lock(mutex_);
    for (auto& [handle, object] : objects_) visit(*object);
  }

  std::unique_ptr<T> take(std::uint64_t handle) {
    std::scoped_lock lock(mutex_);
    const auto found = objects_.find(handle);
    if (found == objects_.end()) return nullptr;
    auto object = std::move(found->second);
    objects_.erase(found);
    return object;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::unique_ptr<T>> objects_;  // guarded by mutex_
};

}  // namespace tq::platform::file_provider::fuse
