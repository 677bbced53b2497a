// The desktop app's stand-in for the demo: the steps the app takes before the Drive can be used.
//
//   zarvel-demo-app --firm SLUG --display-name NAME
//
// Creates the app group's container, adopts the firm, opens the core with the settings the
// Drive extension will use, signs the staff member in through the browser (xdg-open) and
// registers this computer; it tells each step on stdout. Exits 0 when every step succeeded, 1
// with the reason on stderr when one failed, 2 for a wrong command line. Run it with
// TQ_KEYCHAIN_ACCESS_GROUPS naming the app group's keychain group, as the app is entitled.

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tq/ffi.hpp>

#include "firm_adoption.hpp"
#include "zarvel/drive/core_bridge.hpp"

namespace {

constexpr std::string_view kUsage = "usage: zarvel-demo-app --firm SLUG --display-name NAME";

struct Options {
  std::string slug;
  std::string display_name;
};

std::optional<Options> options_of(const std::vector<std::string_view>& arguments) {
  Options options;
  if (arguments.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    if (arguments[i] == "--firm") {
      options.slug = arguments[i + 1];
    } else if (arguments[i] == "--display-name") {
      options.display_name = arguments[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (options.slug.empty() || options.display_name.empty()) return std::nullopt;
  return options;
}

int failed(const std::string& step, const std::string& reason) {
  std::cerr << "zarvel-demo-app: cannot " << step << ": " << reason << std::endl;
  return 1;
}

// The core the extension will open: the same settings, so the same data directory and keychain.
tq::Result<std::shared_ptr<tq::TqCore>> open_core() {
  const zarvel::drive::CoreBridge bridge(zarvel::drive::BridgeEnvironment::of_this_system());
  const auto settings = bridge.make_settings();
  std::cout << "the Drive's data directory: " << settings.data_dir << std::endl;
  return tq::TqCore::create(settings.config());
}

int sign_in_and_register(tq::TqCore& core) {
  std::cout << "signing in through the browser" << std::endl;
  const auto signed_in = core.sign_in().get();
  if (!signed_in) return failed("sign in", signed_in.error().to_string());
  std::cout << "signed in as " << signed_in->staff_name.value_or("?") << " <" << signed_in->email.value_or("?") << ">"
            << std::endl;

  core.set_may_enrol(true);
  const auto registered = core.enroll().get();
  if (!registered) return failed("register this computer", registered.error().to_string());
  std::cout << "registered this computer as device " << registered->device_id.value_or("?") << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = options_of(std::vector<std::string_view>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!options) {
    std::cerr << kUsage << std::endl;
    return 2;
  }
  const auto container = zarvel::demo::create_app_group_container();
  if (!container) return failed("create the app group's container", container.error());
  std::cout << "created the app group's container " << container->string() << std::endl;

  if (const auto adopted = zarvel::demo::adopt_fleet_firm(options->slug, options->display_name); !adopted) {
    return failed("adopt the firm", adopted.error());
  }
  std::cout << "adopted the firm " << options->display_name << " (" << options->slug << ")" << std::endl;

  const auto core = open_core();
  if (!core) return failed("open the core", core.error().to_string());
  return sign_in_and_register(**core);
}
