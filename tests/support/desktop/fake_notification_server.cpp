#include "support/desktop/fake_notification_server.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace dokel::testing {
namespace fs = std::filesystem;

bool PrivateBus::available() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/dbus-daemon").c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

PrivateBus::PrivateBus() {
  // A bus of its own with no service directories, so that nothing is activated on it.
  char pattern[] = "/tmp/dokel-bus-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  configPath_ = dir + "/bus.conf";
  std::ofstream(configPath_)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
         "Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:dir="
      << dir
      << "</listen><auth>EXTERNAL</auth>"
         "<policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
         "</policy></busconfig>\n";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::string program = "dbus-daemon";
  std::string config = "--config-file=" + configPath_;
  std::string nofork = "--nofork";
  std::string print = "--print-address=1";
  char* argv[] = {program.data(), config.data(), nofork.data(), print.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("dbus-daemon did not start");
  }
  pid_ = pid;
  std::string line;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  if (line.empty()) throw std::runtime_error("dbus-daemon printed no address");
  address_ = line;
}

void PrivateBus::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

PrivateBus::~PrivateBus() {
  stop();
  std::error_code ec;
  fs::remove_all(fs::path(configPath_).parent_path(), ec);
}

namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

}  // namespace

struct FakeNotificationServer::Impl {
  std::vector<std::string> capabilities;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
  std::thread thread;

  std::mutex mu;
  std::condition_variable changed;
  std::vector<NotifyCall> calls;

  ~Impl() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string name = method;
    if (name == "Notify") {
      NotifyCall call;
      const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
      guint32 replaces = 0;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body,
                    &actions, &hints, &timeout);
      call.appName = app;
      call.icon = icon;
      call.title = title;
      call.body = body;
      const gchar* action = nullptr;
      while (g_variant_iter_loop(actions, "&s", &action)) call.actions.push_back(action);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      std::uint32_t id = 0;
      {
        std::lock_guard lock(self->mu);
        self->calls.push_back(std::move(call));
        id = static_cast<std::uint32_t>(self->calls.size());
      }
      self->changed.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const auto& c : self->capabilities) g_variant_builder_add(&caps, "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", signal, parameters, nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }
};

FakeNotificationServer::FakeNotificationServer(const std::string& address,
                                               std::vector<std::string> capabilities)
    : impl_(std::make_unique<Impl>()) {
  impl_->capabilities = std::move(capabilities);
  std::promise<std::string> ready;
  auto readyResult = ready.get_future();
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl, address, &ready] {
    g_main_context_push_thread_default(impl->context);
    GError* err = nullptr;
    impl->connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    std::string problem;
    if (impl->connection == nullptr) {
      problem = err->message;
      g_error_free(err);
    } else {
      g_dbus_connection_set_exit_on_close(impl->connection, FALSE);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {&Impl::onCall, nullptr, nullptr, {}};
      g_dbus_connection_register_object(impl->connection, "/org/freedesktop/Notifications",
                                        node->interfaces[0], &vtable, impl, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          impl->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4U),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      if (reply == nullptr) {
        problem = err->message;
        g_error_free(err);
      } else {
        g_variant_unref(reply);
      }
    }
    ready.set_value(problem);
    if (problem.empty()) g_main_loop_run(impl->loop);
    g_main_context_pop_thread_default(impl->context);
  });
  const std::string problem = readyResult.get();
  if (!problem.empty()) {
    impl_->thread.join();
    if (impl_->connection != nullptr) g_object_unref(impl_->connection);
    throw std::runtime_error("notification server: " + problem);
  }
}

FakeNotificationServer::~FakeNotificationServer() {
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop, nullptr);
  g_source_attach(quit, impl_->context);
  g_source_unref(quit);
  impl_->thread.join();
  g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
  g_object_unref(impl_->connection);
}

std::vector<NotifyCall> FakeNotificationServer::waitForCalls(std::size_t count,
                                                             std::chrono::seconds limit) {
  std::unique_lock lock(impl_->mu);
  impl_->changed.wait_for(lock, limit, [&] { return impl_->calls.size() >= count; });
  return impl_->calls;
}

void FakeNotificationServer::emitActionInvoked(std::uint32_t id, const std::string& actionKey) {
  impl_->emit("ActionInvoked", g_variant_new("(us)", id, actionKey.c_str()));
}

void FakeNotificationServer::emitClosed(std::uint32_t id) {
  impl_->emit("NotificationClosed", g_variant_new("(uu)", id, 2U));
}

}  // namespace dokel::testing
