#include "app/start_server.h"

#include "app/bounded_stop.h"
#include "app/pin_pad_notice.h"
#include "app/update_wiring.h"

#include "api/certificate_handler.h"
#include "api/events_handler.h"
#include "api/health_handler.h"
#include "api/inspect_signature_handler.h"
#include "api/logs_handler.h"
#include "api/readers_handler.h"
#include "api/sign_batch_handler.h"
#include "api/sign_handler.h"
#include "api/status_handler.h"
#include "api/ui_status_adapter.h"
#include "api/vendors_handler.h"
#include "cards/card_watcher.h"
#include "cards/reader_aggregator.h"
#include "certexpiry/notify_cert_warning.h"
#include "events/event_hub.h"
#include "http/cors_middleware.h"
#include "http/host_middleware.h"
#include "http/loopback_listeners.h"
#include "http/peer_filter.h"
#include "http/router.h"
#include "localimport/local_import_handler.h"
#include "smartlog/smartlog.h"
#include "state/statefile.h"
#include "telemetry/process_telemetry.h"
#include "ui/desktop.h"

namespace dokel::app {
namespace {

// Telemetry's signing hook; none without a telemetry object.
cards::SignOutcomeRecorder signOutcomeRecorder(std::shared_ptr<telemetry::Telemetry> telemetry) {
  if (!telemetry) return {};
  // Weak: the services own the telemetry, and the telemetry's vendor list reads the aggregator
  // that holds this recorder; a strong reference here would make the two keep each other alive.
  return [weak = std::weak_ptr<telemetry::Telemetry>(telemetry)](int attempts, int successes,
                                                                 const Error* failure) {
    if (auto held = weak.lock()) telemetry::recordSigns(held.get(), attempts, successes, failure);
  };
}

}  // namespace

Result<StartedServer> startServer(const state::Config& config, std::shared_ptr<Services> services,
                                  std::chrono::milliseconds shutdownGrace) {
  http::Router routes;
  routes.handle("/api/health", http::Router::kAnyMethod, api::healthHandler());

  // The reader aggregator is built here, before anything listens, so that no request sees it
  // half filled (it loads the vendor modules).
  auto aggregator = cards::newReaderAggregator(config.Pkcs11LibPaths);
  // A reader with its own keypad takes the PIN there; the user is told so while it waits.
  aggregator->setPinPadNotice(pinPadNotice(ui::notifyWith(services->notifications)));
  // Signings are counted for the usage summary from here on.
  aggregator->setSignOutcomeRecorder(signOutcomeRecorder(services->telemetry()));
  // The certificate-warning tracker: the card watcher hands it every certificate it reads, and
  // its warnings reach the user as notifications with the renewal guide's link.
  auto certWarnings = certexpiry::newCertWarnings(
      state::stateFilePath("cert-warnings.json"),
      certexpiry::notifyCertWarning(ui::notifyLinkWith(services->notifications)));

  // Routes 2 to 8; "/api/status" works over a status adapter of the aggregator and the port.
  routes.handle("/api/readers", "GET", api::readersHandler(aggregator));
  routes.handle("/api/certificate", "POST", api::certificateHandler(aggregator));
  routes.handle("/api/sign", "POST", api::signHandler(aggregator));
  routes.handle("/api/sign-batch", "POST", api::signBatchHandler(aggregator));
  routes.handle("/api/inspect-signature", "POST", api::inspectSignatureHandler());
  routes.handle(
      "/api/status", "GET",
      api::statusHandler(std::make_shared<api::UiStatusAdapter>(
          aggregator, config.Port, updateSnapshotOf(services), certDaysLeftOf(certWarnings))));
  routes.handle("/api/vendors", "GET", api::vendorsHandler(aggregator));
  routes.handle("/api/logs", "GET", api::logsHandler(&smartlog::sharedRing()));
  auto hub = std::make_shared<events::EventHub>();
  routes.handle("/api/events", "GET", api::eventsHandler(hub));
  // Files handed over from the file manager's menu, fetched once by the editor page.
  auto imports = std::make_shared<localimport::LocalImportStore>();
  routes.handle("/api/local-import", "POST", localimport::localImportHandler(imports));
  routes.handlePrefix("/api/local-import/", "GET", localimport::localImportFileHandler(imports));

  http::Handler withCors = http::corsMiddleware(config.AllowedOrigins)(routes.handler());

  // 127.0.0.1 and, where the system has it, its IPv6 twin [::1] on the same port.
  auto listeners = http::listenOnLoopback(config.Port);
  if (!listeners) return fail(listeners.error());
  http::Handler guarded = http::hostMiddleware(listeners->front().port())(std::move(withCors));

  auto server = std::make_shared<http::Server>(std::move(guarded), http::Limits{});
  // Other users of the machine get nothing: not the readers, the certificate or a signature.
  server->filterPeers(http::sameUserPeers());

  // The card watcher publishes to the hub from its own task. At shutdown it is stopped first, so
  // that nothing publishes any more, and then the hub is closed, which ends every open event
  // stream, so that shutdown is not held up by them.
  auto watcher = cards::watchCards(aggregator, events::publishTo(hub),
                                   [certWarnings](const X509* cert) { certWarnings->check(cert); });
  // A module that hangs in a call keeps the watcher's running poll from ending: it is waited for
  // no longer than the shutdown's grace and then left inside the call (the stopping thread holds
  // it), and the process ends around it.
  server->registerOnShutdown([watcher, hub, shutdownGrace, services] {
    if (!services->stops.stopWithin([watcher] { watcher->stop(); }, shutdownGrace)) {
      smartlog::warning(smartlog::kStartup, "Kart izleyici kapanış süresi içinde durmadı",
                        "component=card_watcher wait_ms=" + std::to_string(shutdownGrace.count()));
    }
    hub->close();
  });

  std::string address = listeners->front().address();
  server->start(std::move(*listeners), [](const Error& err) {
    smartlog::warning(smartlog::kHttp, "HTTP sunucusu beklenmedik şekilde durdu", err.text());
  });
  return StartedServer{std::move(server), std::move(address), std::move(aggregator), std::move(hub),
                       std::move(certWarnings)};
}

api::CertDaysLeftFn certDaysLeftOf(std::shared_ptr<certexpiry::CertWarnings> certWarnings) {
  if (!certWarnings) return {};
  return [certWarnings = std::move(certWarnings)] { return certWarnings->alertDaysLeft(); };
}

}  // namespace dokel::app
