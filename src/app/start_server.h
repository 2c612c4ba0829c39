#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "api/ui_status_adapter.h"
#include "app/services.h"
#include "app/shutdown.h"
#include "cards/reader_aggregator.h"
#include "certexpiry/cert_warnings.h"
#include "core/error.h"
#include "events/event_hub.h"
#include "http/server.h"
#include "state/config.h"

namespace dokel::app {

// What startServer hands back: the running server, the address it listens on, the reader
// aggregator (the background services and the tray work over it) and the event hub that
// "/api/events" streams from (the card watcher publishes to it), and the certificate-warning
// tracker the watcher feeds (the status endpoint and the tray read its days left).
struct StartedServer {
  std::shared_ptr<http::Server> server;
  std::string address;  // "127.0.0.1:31443"
  std::shared_ptr<cards::ReaderAggregator> aggregator;
  std::shared_ptr<events::EventHub> hub;
  std::shared_ptr<certexpiry::CertWarnings> certWarnings;
};

// The status endpoint's and the tray's reading of the tracker's days left.
api::CertDaysLeftFn certDaysLeftOf(std::shared_ptr<certexpiry::CertWarnings> certWarnings);

// Sets up the API: routes behind the CORS layer and the Host guard, listening on
// 127.0.0.1:<config.Port> (0: an ephemeral port) and already accepting connections.
// The error reads "listen 127.0.0.1:31443: Address already in use".
// From services: the notifications (PIN-pad notice, certificate warnings), the telemetry object
// that counts signings, and the updater's state for "/api/status" (none until it is published).
// At the server's shutdown the card watcher gets at most shutdownGrace to end its running poll;
// one stuck in a module call is left behind (and logged, and counted in services' stops), so that
// shutdown goes on.
Result<StartedServer> startServer(const state::Config& config, std::shared_ptr<Services> services,
                                  std::chrono::milliseconds shutdownGrace = kShutdownGrace);

}  // namespace dokel::app
