#include "tq/drived/core.hpp"

#include <chrono>
#include <system_error>

#include "tq/base/files.hpp"

namespace tq::drived {

namespace {

std::expected<void, BuildError> create_folder(const std::filesystem::path& folder) {
  if (auto created = base::create_private_directories(folder); !created) {
    return std::unexpected(BuildError{created.error().message()});
  }
  return {};
}

}  // namespace

Core::Core(api::Config config) : config_(std::move(config)) {}

std::expected<std::shared_ptr<Core>, BuildError> Core::create(api::Config config) {
  // 1, 2: the data folder and the cache folder inside it, private to this user.
  if (auto made = create_folder(config.data_dir); !made) return std::unexpected(made.error());
  if (auto made = create_folder(config.cache_dir()); !made) return std::unexpected(made.error());

  // 13: the remaining fields start at their initial values.
  return std::shared_ptr<Core>(new Core(std::move(config)));
}

void Core::arm_background(const std::shared_ptr<Core>& self) {
  std::call_once(background_armed_, [&] { background_self_ = self; });
}

std::uint64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::uint64_t now_secs() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace tq::drived
