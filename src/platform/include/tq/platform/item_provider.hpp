#pragma once

// The stand-in for the system's item provider: one shared item offered under one or more type
// identifiers, loaded asynchronously on request.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "tq/platform/url.hpp"

namespace tq::platform {

// The type identifier of a file URL item.
inline constexpr std::string_view file_url_type = "public.file-url";

class ItemProvider {
 public:
  // What a provider hands over: nothing, a URL, raw data, or an object of some other kind
  // (only its description is kept).
  struct OtherObject {
    std::string description;
  };
  using Item = std::variant<std::monostate, Url, std::vector<std::uint8_t>, OtherObject>;
  // An item, or the description of the error that prevented loading it.
  using Answer = std::expected<Item, std::string>;
  // Produces the answer for one load; runs on the provider's own thread.
  using Loader = std::function<Answer()>;
  using Completion = std::function<void(Answer)>;

  ItemProvider() = default;
  ItemProvider(const ItemProvider&) = delete;
  ItemProvider& operator=(const ItemProvider&) = delete;
  // Waits for every load still running.
  ~ItemProvider();

  void register_item(std::string type_identifier, Loader loader);
  // True when an item was registered under exactly `type_identifier`.
  bool has_item_conforming_to(std::string_view type_identifier) const;
  // Returns at once; `completion` then runs exactly once, on a thread of the provider's own,
  // with the loader's answer or an error when nothing is registered under `type_identifier`.
  void load_item(std::string_view type_identifier, Completion completion);

 private:
  std::map<std::string, Loader, std::less<>> loaders_;  // set up before any load starts
  std::mutex loads_mutex_;
  std::vector<std::jthread> loads_;  // guarded by loads_mutex_
};

}  // namespace tq::platform
