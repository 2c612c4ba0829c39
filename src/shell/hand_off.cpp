#include "shell/hand_off.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "build_config.h"
#include "core/editor_site.h"
#include "core/json_read.h"
#include "core/utf8.h"
#include "core/version.h"
#include "httpclient/http_client.h"
#include "platform/socket_owner.h"
#include "smartlog/smartlog.h"
#include "state/config.h"

namespace dokel::shell {
namespace {

bool isAllowedIntent(std::string_view intent) {
  return intent == "open" || intent == "sign" || intent == "verify";
}

Error answeredMarker() {
  return Error::withPayload("helper answered", HelperAnswered{});
}

// "helper answered" + rest, the marker kept as the cause.
Error helperAnsweredError(std::string_view rest) {
  Error marker = answeredMarker();
  std::string text = marker.text();
  text += rest;
  return Error(std::move(text), std::move(marker));
}

ShellOutcome handledOutcome() {
  ShellOutcome outcome;
  outcome.handled = true;
  return outcome;
}

std::optional<platform::TcpEndpointV4> ipv4Endpoint(const std::string& ip, int port) {
  platform::TcpEndpointV4 endpoint;
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(ip.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) !=
          4 ||
      port <= 0 || port > 65535) {
    return std::nullopt;
  }
  for (int i = 0; i < 4; ++i) {
    if (parts[i] > 255) return std::nullopt;
    endpoint.address[i] = static_cast<std::uint8_t>(parts[i]);
  }
  endpoint.port = static_cast<std::uint16_t>(port);
  return endpoint;
}

}  // namespace

// The file goes only to a listener of our own user: another user's program that holds the port
// would otherwise receive it. The accepted socket on the far end carries its listener's owner.
Status listenerOfOurUser(const httpclient::ConnectionEnds& ends) {
  if constexpr (!build::kHandOffOwnerCheck) return {};
  auto helperEnd = ipv4Endpoint(ends.remoteIp, ends.remotePort);
  auto ourEnd = ipv4Endpoint(ends.localIp, ends.localPort);
  if (!helperEnd || !ourEnd) return fail("hand-off: not an IPv4 loopback connection");
  auto owner = platform::tcpSocketOwner(*helperEnd, *ourEnd);
  if (!owner) return failWrap("hand-off: listener owner: ", owner.error());
  if (!owner->currentUser) {
    return fail("hand-off: the listener on the port belongs to another user (" + owner->id + ")");
  }
  return {};
}

std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

void sleepFor(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

ShellOutcome takeShellRequest(const std::vector<std::string>& args, const ShellDesktop& desktop,
                              const std::function<int()>& port) {
  if (args.size() != 3 || args[0] != "--shell" || !isAllowedIntent(args[1])) return {};
  auto file = readShellFile(args[2]);
  if (!file) {
    desktop.tell(kCannotOpenTitle, kUnreadableMessage);
    return handledOutcome();
  }
  return handOffShellFile(port(), args[1], std::move(*file), desktop);
}

ShellOutcome takeShellRequest(const std::vector<std::string>& args, const ShellDesktop& desktop) {
  return takeShellRequest(args, desktop, [] { return state::configuredPort(); });
}

ShellOutcome handOffShellFile(int port, const std::string& intent, ShellFile file,
                              const ShellDesktop& desktop) {
  auto delivered = deliverShellFile(port, intent, file.name, file.data, desktop);
  if (delivered) return handledOutcome();
  if (helperAnswered(delivered.error())) {
    desktop.tell(kCannotOpenTitle, kNotSentMessage);
    return handledOutcome();
  }
  // Nothing listens (or the exchange broke off): this process may become the helper.
  return {ShellFileRequest{intent, std::move(file)}, false};
}

Status deliverShellFile(int port, const std::string& intent, const std::string& name,
                        const std::string& data, const ShellDesktop& desktop) {
  httpclient::Request request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) +
                "/api/local-import?intent=" + queryEscape(intent) +
                "&name=" + queryEscape(validUtf8(name));
  request.headers = {"Content-Type: application/octet-stream"};
  request.body = data;
  request.timeout = kHandOffTimeout;
  request.maxAnswerBytes = kTokenAnswerBytes;  // the token is read from the beginning only
  request.noProxy = true;
  request.userAgent = kUserAgent;
  // An absent check would send the file to whoever holds the port: the real one stands in.
  request.beforeSend = desktop.checkListener ? desktop.checkListener : listenerOfOurUser;

  auto answer = httpclient::perform(request);
  const auto giveUpAt = desktop.now() + kBusyRetryFor;
  auto pause = kBusyFirstPause;
  while (answer && answer->status == 503 && desktop.now() + pause <= giveUpAt) {
    desktop.sleep(pause);
    pause = std::min(pause * 2, kBusyLongestPause);
    answer = httpclient::perform(request);
  }
  if (!answer) return fail(answer.error());
  if (answer->status != 200) {
    return fail(helperAnsweredError(" with status " + std::to_string(answer->status)));
  }

  // The body's first JSON value; the member name is matched as every body of the helper is.
  std::string token;
  if (auto body = json::parseFirstValue(answer->body); body && body->is_object()) {
    if (const json::Value* member = json::findMember(*body, "token")) {
      if (!json::readValue(*member, token)) token.clear();
    }
  }
  if (token.empty()) return fail(helperAnsweredError(" without a token"));

  auto opened = desktop.openURL(desktop.editorUrl + std::string(editor::kLocalImportPagePath) +
                                queryEscape(token));
  if (!opened) {
    return fail(helperAnsweredError(" but the browser did not open: " + opened.error().text()));
  }
  return {};
}

bool handOffWhenHelperStarts(const ShellFileRequest& pending, int port, const ShellDesktop& desktop,
                             const Sleeper& sleep) {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    sleep(kStartAttemptPause);
    if (handOffShellFile(port, pending.intent, pending.file, desktop).handled) return true;
  }
  desktop.tell(kCannotOpenTitle, kNotStartedMessage);
  return false;
}

void tellStartupFailed(const PendingShellFile& pending, const ShellDesktop& desktop) {
  if (pending) desktop.tell(kCannotOpenTitle, kNotStartedMessage);
}

void deliverShellFileAfterStart(int port, const std::string& intent, const std::string& name,
                                const std::string& data, const ShellDesktop& desktop) {
  auto delivered = deliverShellFile(port, intent, name, data, desktop);
  if (delivered) return;
  smartlog::warning(smartlog::kUi, "Sağ tık menüsünden gelen dosya açılamadı",
                    delivered.error().text());
  desktop.tell(kCannotOpenTitle, kNotSentAfterStartMessage);
}

}  // namespace dokel::shell
