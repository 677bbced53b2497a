// zarvel-drive-mount: mounts the Drive of the signed-in staff member at a folder.

#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "mount_options.hpp"
#include "signals.hpp"
#include "tq/platform/file_provider/fuse_host.hpp"
#include "tq/platform/user_folders.hpp"
#include "zarvel/drive/drive_identity.hpp"
#include "zarvel/drive/file_provider_extension.hpp"

namespace {

namespace fp = tq::platform::file_provider;
using namespace zarvel;

int fail(const std::string& reason, int status) {
  std::cerr << "zarvel-drive-mount: " << reason << '\n';
  return status;
}

// Serves the mount until SIGINT or SIGTERM, or until it is unmounted from outside.
void serve(fp::FuseHost& host, const fp::Domain& domain) {
  std::thread watcher([&host] {
    host.wait();
    drive_mount::wake_signal_waiter();
  });
  while (drive_mount::wait_for_signal() == SIGUSR1) {
    if (auto manager = fp::Manager::manager_for_domain(domain)) {
      manager->signal_enumerator_for_container_item_identifier(std::string(fp::working_set_container_item_identifier),
                                                               [](auto) {});
    }
  }
  host.unmount();
  watcher.join();
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = drive_mount::parse_mount_options({argv + 1, argv + argc});
  if (!options) return fail(options.error() + " (see --help)", 2);
  if (options->help) {
    std::cout << drive_mount::usage;
    return 0;
  }
  // Every part of the Drive finds the user data folder through this variable; set it before
  // any thread reads the environment.
  if (options->data_home) ::setenv("XDG_DATA_HOME", options->data_home->c_str(), 1);
  drive_mount::block_signals();

  const auto data_folder = tq::platform::user_data_folder();
  if (!data_folder) return fail("no user data folder: set HOME or XDG_DATA_HOME", 1);
  const auto bridge = drive::CoreBridge::shared();
  const fp::Domain domain{std::string(drive::drive_domain_identifier), bridge->root_display_name()};
  auto extension = std::make_shared<drive::FileProviderExtension>(domain, bridge);
  auto host = fp::FuseHost::mount(extension, {.domain = domain,
                                              .mount_point = options->mount_point,
                                              .replica_folder = *data_folder / "file-provider" / domain.identifier,
                                              .change_interval = options->change_interval,
                                              .unmount_wait = options->unmount_wait});
  if (!host) return fail(host.error(), 1);
  std::cout << "mounted " << domain.display_name << " at " << options->mount_point.string() << std::endl;
  serve(**host, domain);
  extension->invalidate();
  // The unmount has kept what was not sent and dropped the downloads; calls the extension
  // still makes for them (a transfer the service holds up) are not waited for.
  std::cout.flush();
  std::cerr.flush();
  std::quick_exit(0);
}
