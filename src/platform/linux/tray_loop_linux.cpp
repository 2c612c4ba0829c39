#include "platform/linux/tray_loop_linux.h"

#include <memory>

namespace dokel::platform {
namespace {

// Runs one queued operation; a C callback, so nothing may escape it.
gboolean runQueued(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    // The operation only changes what the tray shows: losing one change is the lesser harm.
  }
  return G_SOURCE_REMOVE;
}

void deleteQueued(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// Dispatches whatever is already queued on the default context, without waiting.
void drainDefaultContext() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace

GlibTrayLoop::~GlibTrayLoop() {
  std::lock_guard lock(mu_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

void GlibTrayLoop::run(std::function<void()> onReady) {
  {
    std::lock_guard lock(mu_);
    if (quitRequested_ || ended_) {
      ended_ = true;
      return;
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
  }
  post(std::move(onReady));
  g_main_loop_run(loop_);
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  // Changes queued before the end still hold closures (and the ids they refer to): run them
  // here rather than leave them to whoever drives the default context next.
  drainDefaultContext();
}

void GlibTrayLoop::quit() {
  std::lock_guard lock(mu_);
  if (quitRequested_) return;
  quitRequested_ = true;
  if (loop_ == nullptr || ended_) return;
  // Through the queue, not g_main_loop_quit here: a quit that came after run made the loop but
  // before it started running would be forgotten when it starts.
  GMainLoop* loop = g_main_loop_ref(loop_);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop, [](gpointer data) { g_main_loop_unref(static_cast<GMainLoop*>(data)); });
}

void GlibTrayLoop::post(std::function<void()> op) {
  auto queued = std::make_unique<std::function<void()>>(std::move(op));
  std::lock_guard lock(mu_);
  if (loop_ == nullptr || ended_) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, runQueued, queued.release(), deleteQueued);
}

TrayItem GlibTrayLoop::nextItem() {
  std::lock_guard lock(mu_);
  return ++lastItem_;
}

}  // namespace dokel::platform
