#pragma once

#include <memory>

#include "api/ui_status_adapter.h"
#include "app/services.h"
#include "app/shutdown.h"
#include "app/tray_lifetime.h"
#include "cards/reader_aggregator.h"
#include "state/config.h"
#include "ui/traydriver/tray_callbacks.h"

namespace dokel::app {

// Starts the signal watcher and the start-up greeting (then the telemetry notice), then runs the
// tray on the calling thread (the entry point's) until it quits: the tray's "Çıkış", a signal, or
// requestQuit. Without a desktop the tray has no icon and only waits for one of those.
// The tray is services' (its lifetime), and so are the notifications, the preferences and
// telemetry the greeting and the switches use.
void runUI(const state::Config& config, std::shared_ptr<cards::ReaderAggregator> aggregator,
           api::CertDaysLeftFn certDaysLeft, ShutdownFn shutdown,
           std::shared_ptr<Services> services);

// The tray's callbacks: the browser pages, Quit (logged, then shutdown), the status line over
// the aggregator and the certificate tracker's days left, the services' updater's state and
// actions, and the two switches over the preferences (usage statistics, file-manager menu).
ui::TrayCallbacks trayCallbacks(const state::Config& config,
                                std::shared_ptr<cards::ReaderAggregator> aggregator,
                                api::CertDaysLeftFn certDaysLeft, ShutdownFn shutdown,
                                std::shared_ptr<Services> services);

// For a thread about to end the process: makes the tray quit and waits (a little) until its
// loop has removed the icon, so that none is left in the notification area.
void endTrayBeforeExit(TrayLifetime& tray);

}  // namespace dokel::app
