#include "app/update_wiring.h"

#include "app/process_exit.h"
#include "app/run_ui.h"
#include "app/shutdown.h"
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

void startUpdater(const state::Config& config) {
  update::UpdaterOptions options;
  options.exitForInstall = [] {
    if (ShutdownFn shutdown = publishedShutdownFunction()) shutdown();
    endTrayBeforeExit();
    exitProcess(0);
  };
  auto updater = update::newUpdater(config, std::move(options));
  update::publishUpdater(updater);
  startDetachedTask([updater] { updater->run(); });
}

std::optional<UpdateStatus> publishedUpdateSnapshot() {
  if (auto updater = update::publishedUpdater()) return updater->updateSnapshot();
  return std::nullopt;
}

std::shared_ptr<ui::UpdateStatusProvider> trayUpdateProvider() {
  if (auto updater = update::publishedUpdater()) {
    return std::make_shared<PublishedUpdaterProvider>(std::move(updater));
  }
  return nullptr;
}

std::function<void()> trayCheckUpdates() {
  return [] {
    if (auto updater = update::publishedUpdater())
      startDetachedTask([updater] { updater->checkNow(); });
  };
}

std::function<void()> trayInstallUpdate() {
  return [] {
    if (auto updater = update::publishedUpdater())
      startDetachedTask([updater] { updater->installNow(); });
  };
}

}  // namespace dokel::app
