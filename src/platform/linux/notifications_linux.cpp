#include <gio/gio.h>

#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/utf8.h"
#include "platform/linux/desktop_notifier_linux.h"

namespace dokel::platform {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 10'000;

// Owners of the GLib values used here.
struct ErrorOwner {
  GError* e = nullptr;
  ~ErrorOwner() {
    if (e != nullptr) g_error_free(e);
  }
  std::string text() const { return e != nullptr ? e->message : "unknown error"; }
};
struct VariantOwner {
  GVariant* v = nullptr;
  ~VariantOwner() {
    if (v != nullptr) g_variant_unref(v);
  }
};
struct CharsOwner {
  gchar* s = nullptr;
  ~CharsOwner() { g_free(s); }
};

}  // namespace

struct DesktopNotifier::State {
  Options options;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  std::mutex connectMu;  // one connection attempt at a time
  std::mutex mu;         // guards what follows; held only briefly, never across a bus call
  GDBusConnection* connection = nullptr;  // owned reference
  guint actionSubscription = 0;
  guint closedSubscription = 0;
  std::optional<bool> bodyMarkup;              // the server's capability, asked once per connection
  std::map<std::uint32_t, std::string> links;  // notification id -> link of its default action

  ~State() {
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_main_context_unref(context);
  }

  // Runs fn on the notifier's thread and waits for its result (at once when already there).
  Status runOnLoop(std::function<Status()> fn) {
    if (g_main_context_is_owner(context)) return fn();
    struct Job {
      std::function<Status()> fn;
      std::promise<Status> done;
    } job{std::move(fn), {}};
    std::future<Status> result = job.done.get_future();
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          Status status;
          try {
            status = j->fn();
          } catch (const std::exception& e) {
            status = fail(std::string("notifier: ") + e.what());
          }
          j->done.set_value(std::move(status));
          return G_SOURCE_REMOVE;
        },
        &job, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
    return result.get();
  }

  // A new reference to the live connection, or null when there is none or the bus went away.
  GDBusConnection* liveConnection() {
    std::lock_guard lock(mu);
    if (connection == nullptr || g_dbus_connection_is_closed(connection)) return nullptr;
    return G_DBUS_CONNECTION(g_object_ref(connection));
  }

  // On the loop thread: drops the connection and its subscriptions.
  void dropConnection() {
    std::lock_guard lock(mu);
    if (connection == nullptr) return;
    if (actionSubscription != 0)
      g_dbus_connection_signal_unsubscribe(connection, actionSubscription);
    if (closedSubscription != 0)
      g_dbus_connection_signal_unsubscribe(connection, closedSubscription);
    actionSubscription = closedSubscription = 0;
    g_object_unref(connection);
    connection = nullptr;
    bodyMarkup.reset();
    links.clear();
  }

  // On the loop thread, so that the signal subscriptions deliver to the notifier's context.
  Status connect() {
    dropConnection();
    ErrorOwner err;
    std::string address = options.busAddress;
    if (address.empty()) {
      CharsOwner found{g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err.e)};
      if (found.s == nullptr) return fail("session bus: " + err.text());
      address = found.s;
    }
    // A private connection: the shared one would end the whole process when the bus goes away.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err.e);
    if (c == nullptr) return fail("session bus: " + err.text());
    g_dbus_connection_set_exit_on_close(c, FALSE);
    std::lock_guard lock(mu);
    connection = c;
    actionSubscription = g_dbus_connection_signal_subscribe(
        c, kBusName, kInterface, "ActionInvoked", kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &State::onActionInvoked, this, nullptr);
    closedSubscription = g_dbus_connection_signal_subscribe(
        c, kBusName, kInterface, "NotificationClosed", kObjectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &State::onClosed, this, nullptr);
    return {};
  }

  static void onActionInvoked(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* parameters, gpointer data) {
    // A C callback: nothing may escape it.
    try {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
      guint32 id = 0;
      const gchar* key = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &key);
      if (std::string_view(key) != "default") return;
      auto* state = static_cast<State*>(data);
      std::string link;
      {
        std::lock_guard lock(state->mu);
        auto it = state->links.find(id);
        if (it == state->links.end()) return;  // another program's notification
        link = std::move(it->second);
        state->links.erase(it);
      }
      if (state->options.openLink) state->options.openLink(link);
    } catch (...) {
    }
  }

  static void onClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    try {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
      guint32 id = 0;
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      auto* state = static_cast<State*>(data);
      std::lock_guard lock(state->mu);
      state->links.erase(id);
    } catch (...) {
    }
  }

  // Whether the server reads the body as markup, asked once per connection. The texts are shown
  // as given, so for such a server they are escaped.
  Result<bool> serverReadsMarkup(GDBusConnection* c) {
    {
      std::lock_guard lock(mu);
      if (bodyMarkup) return *bodyMarkup;
    }
    ErrorOwner err;
    VariantOwner reply{g_dbus_connection_call_sync(
        c, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err.e)};
    if (reply.v == nullptr) return fail("notification server: " + err.text());
    bool markup = false;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.v, "(as)", &iter);
    const gchar* capability = nullptr;
    while (g_variant_iter_loop(iter, "&s", &capability)) {
      if (std::string_view(capability) == "body-markup") markup = true;
    }
    g_variant_iter_free(iter);
    std::lock_guard lock(mu);
    bodyMarkup = markup;
    return markup;
  }
};

DesktopNotifier::DesktopNotifier(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<DesktopNotifier>> DesktopNotifier::start(Options options) {
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  try {
    state->thread = std::thread([s = state.get()] {
      g_main_context_push_thread_default(s->context);
      g_main_loop_run(s->loop);
      g_main_context_pop_thread_default(s->context);
    });
  } catch (const std::system_error& e) {
    return fail(std::string("notifier thread: ") + e.what());
  }
  return std::unique_ptr<DesktopNotifier>(new DesktopNotifier(std::move(state)));
}

DesktopNotifier::~DesktopNotifier() {
  State* s = state_.get();
  (void)s->runOnLoop([s]() -> Status {
    s->dropConnection();
    return {};
  });
  // Quitting from a source on the loop's own context cannot be lost before the loop runs.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      s->loop, nullptr);
  g_source_attach(quit, s->context);
  g_source_unref(quit);
  s->thread.join();
}

namespace {

// One Notify call on the connection c.
Result<std::uint32_t> send(DesktopNotifier::State* s, GDBusConnection* c, const std::string& title,
                           const std::string& message, const std::string& link) {
  auto markup = s->serverReadsMarkup(c);
  if (!markup) return std::unexpected(markup.error());
  // D-Bus strings must be UTF-8; anything else is repaired rather than refused.
  const std::string appName = validUtf8(s->options.appName);
  const std::string summary = validUtf8(title);
  std::string body = validUtf8(message);
  if (*markup) {
    CharsOwner escaped{g_markup_escape_text(body.c_str(), -1)};
    body = escaped.s;
  }

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (!link.empty()) {
    // The default action is what a click on the notification itself does; servers that show
    // actions as buttons show its label.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Aç");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  std::string icon;
  if (!s->options.iconPath.empty()) {
    CharsOwner uri{g_filename_to_uri(s->options.iconPath.c_str(), nullptr, nullptr)};
    if (uri.s != nullptr) icon = uri.s;
  }
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", appName.c_str(), 0U, icon.c_str(),
                                       summary.c_str(), body.c_str(), &actions, &hints, -1);
  ErrorOwner err;
  VariantOwner reply{g_dbus_connection_call_sync(
      c, kBusName, kObjectPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err.e)};
  if (reply.v == nullptr) return fail("notification server: " + err.text());
  guint32 id = 0;
  g_variant_get(reply.v, "(u)", &id);
  if (!link.empty()) {
    std::lock_guard lock(s->mu);
    s->links[id] = link;
  }
  return id;
}

}  // namespace

Result<std::uint32_t> DesktopNotifier::notify(const std::string& title, const std::string& message,
                                              const std::string& link) {
  State* s = state_.get();
  for (int attempt = 0;; ++attempt) {
    GDBusConnection* c = s->liveConnection();
    if (c == nullptr) {
      std::lock_guard lock(s->connectMu);
      c = s->liveConnection();
      if (c == nullptr) {
        if (auto connected = s->runOnLoop([s] { return s->connect(); }); !connected) {
          return std::unexpected(connected.error());
        }
        c = s->liveConnection();
        if (c == nullptr) return fail("session bus: connection closed");
      }
    }
    struct ConnectionRef {
      GDBusConnection* c;
      ~ConnectionRef() { g_object_unref(c); }
    } ref{c};
    auto sent = send(s, c, title, message, link);
    // A bus that went away since the last notification shows only when it is used: one fresh
    // connection is tried before giving up.
    if (!sent && attempt == 0 && g_dbus_connection_is_closed(c)) continue;
    return sent;
  }
}

Status DesktopNotifier::show(const std::string& title, const std::string& message,
                             const std::string& link) {
  auto shown = notify(title, message, link);
  if (!shown) return std::unexpected(shown.error());
  return {};
}

Result<std::unique_ptr<Notifier>> startNotifier(NotifierOptions options) {
  DesktopNotifier::Options desktop;
  desktop.appName = std::move(options.appName);
  if (options.iconPath) desktop.iconPath = options.iconPath();
  desktop.openLink = std::move(options.openLink);
  auto started = DesktopNotifier::start(std::move(desktop));
  if (!started) return std::unexpected(started.error());
  return std::unique_ptr<Notifier>(std::move(*started));
}

Status notificationsReachUser(const std::string&) {
  return {};
}

}  // namespace dokel::platform
