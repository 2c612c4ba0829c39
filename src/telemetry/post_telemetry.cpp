#include "telemetry/post_telemetry.h"

#include <chrono>

#include "build_config.h"
#include "core/version.h"
#include "httpclient/http_client.h"
#include "platform/environment.h"

namespace dokel::telemetry {
namespace {

constexpr std::chrono::seconds kExchangeLimit{15};
constexpr std::size_t kAnswerBytesRead = 4096;

// A report to this machine itself (a local test endpoint) never goes through a proxy.
bool isLoopback(const std::string& url) {
  for (const char* prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                             "http://localhost/", "https://127.0.0.1:", "https://localhost:"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::string defaultTelemetryURL() {
  return std::string(build::kTelemetryBaseUrl) + "/api?action=HELPER_TELEMETRY";
}

std::string telemetryURL() {
  std::string fromEnvironment = platform::processEnvironment().get(kTelemetryUrlVariable);
  return fromEnvironment.empty() ? defaultTelemetryURL() : fromEnvironment;
}

Status postTelemetry(const std::string& url, const std::string& body) {
  httpclient::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/json"};
  request.body = body;
  request.timeout = kExchangeLimit;
  request.maxAnswerBytes = kAnswerBytesRead;  // the rest is cut off unread
  request.noProxy = isLoopback(url);
  request.userAgent = kUserAgent;

  auto response = httpclient::perform(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("telemetry status " + std::to_string(response->status));
  }
  return {};
}

}  // namespace dokel::telemetry
