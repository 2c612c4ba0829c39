#pragma once

// The common part of the Linux trays: a GLib main loop on the default context, run on the
// calling thread, with every change queued to it so that any thread may ask for one.

#include <functional>
#include <mutex>

#include <glib.h>

#include "platform/tray_facility.h"

namespace dokel::platform {

class GlibTrayLoop : public TrayFacility {
 public:
  ~GlibTrayLoop() override;

  void run(std::function<void()> onReady) override;
  void quit() override;

 protected:
  // Queues op to run on the loop's thread, in order. Dropped once the loop has ended (nothing
  // is shown any more) or when quit came before the loop ever ran.
  void post(std::function<void()> op);

  // A fresh item handle (any thread).
  TrayItem nextItem();

 private:
  std::mutex mu_;
  GMainLoop* loop_ = nullptr;
  bool quitRequested_ = false;
  bool ended_ = false;
  TrayItem lastItem_ = -1;
};

}  // namespace dokel::platform
