#include "app/update_wiring.h"

#include "app/process_exit.h"
#include "app/run_ui.h"
#include "core/detached_task.h"
#include "update/update_apply.h"
#include "update/updater.h"

namespace dokel::app {
namespace {

class PublishedUpdaterProvider final : public ui::UpdateStatusProvider {
 public:
  explicit PublishedUpdaterProvider(std::shared_ptr<update::Updater> updater)
      : updater_(std::move(updater)) {}
  UpdateStatus updateSnapshot() override { return updater_->updateSnapshot(); }

 private:
  std::shared_ptr<update::Updater> updater_;
};

}  // namespace

bool isApplyUpdateRequest(const std::vector<std::string>& args) {
  return args.size() >= 2 && args[0] == "--apply-update";
}

int runApplyUpdateMode(const std::vector<std::string>& args) {
  return update::runApplyUpdate(args.at(1));
}

void startUpdater(const state::Config& config, std::shared_ptr<Services> services) {
  update::UpdaterOptions options;
  options.notifyFn = [notifications = services->notifications](const std::string& title,
                                                               const std::string& body) {
    (void)notifications->notify(title, body);
  };
  // The updater ends the process from its own task: the services stay with it until then.
  options.exitForInstall = [services] {
    services->shutDown();
    endTrayBeforeExit(services->tray);
    exitProcess(0);
  };
  auto updater = update::newUpdater(config, std::move(options));
  services->publishUpdater(updater);
  startDetachedTask([updater] { updater->run(); });
}

api::UpdateSnapshotFn updateSnapshotOf(std::shared_ptr<Services> services) {
  return [services = std::move(services)] { return services->updateSnapshot(); };
}

std::shared_ptr<ui::UpdateStatusProvider> trayUpdateProvider(const Services& services) {
  if (auto updater = services.updater()) {
    return std::make_shared<PublishedUpdaterProvider>(std::move(updater));
  }
  return nullptr;
}

std::function<void()> trayCheckUpdates(std::shared_ptr<Services> services) {
  return [services = std::move(services)] {
    if (auto updater = services->updater()) startDetachedTask([updater] { updater->checkNow(); });
  };
}

std::function<void()> trayInstallUpdate(std::shared_ptr<Services> services) {
  return [services = std::move(services)] {
    if (auto updater = services->updater()) startDetachedTask([updater] { updater->installNow(); });
  };
}

}  // namespace dokel::app
