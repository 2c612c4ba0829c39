#include "httpclient/http_client.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace dokel::httpclient {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// curl_global_init is not thread-safe on every libcurl build; do it once for the process. The
// flag stays process-wide: libcurl's own state is the process's, whoever makes the first request.
Status globalInit() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return fail(std::string("curl init: ") + curl_easy_strerror(code));
  return {};
}

struct Transfer {
  const Request* request = nullptr;
  Response* response = nullptr;
  bool overLimit = false;
  bool sinkRefused = false;
  bool sinkThrew = false;
  std::optional<Error> refusedBeforeSend;
};

// A C callback: the check's exceptions refuse the exchange too.
int beforeSend(void* user, char* remoteIp, char* localIp, int remotePort, int localPort) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
    Status verdict =
        t->request->beforeSend(ConnectionEnds{localIp, localPort, remoteIp, remotePort});
    if (verdict) return CURL_PREREQFUNC_OK;
    t->refusedBeforeSend = verdict.error();
  } catch (...) {
    t->refusedBeforeSend = Error("connection check failed");
  }
  return CURL_PREREQFUNC_ABORT;
}

// A C callback: nothing may escape it, so the sink's exceptions end the transfer instead.
size_t onWrite(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const size_t room = t->request->maxAnswerBytes - t->response->receivedBytes;
  size_t take = length;
  if (length > room) {
    take = room;
    t->overLimit = true;
  }
  std::string_view block(data, take);
  try {
    if (t->request->onData) {
      if (take > 0 && !t->request->onData(block)) {
        t->sinkRefused = true;
        return 0;
      }
    } else {
      t->response->body.append(block);
    }
  } catch (...) {
    t->sinkThrew = true;
    return 0;
  }
  t->response->receivedBytes += take;
  // Returning less than was given ends the transfer: the rest is not wanted.
  return t->overLimit ? 0 : length;
}

}  // namespace

Result<Response> perform(const Request& request) {
  if (auto ok = globalInit(); !ok) return fail(ok.error());
  EasyHandle easy(curl_easy_init());
  if (!easy) return fail("curl: could not create a handle");
  CURL* h = easy.get();

  Response response;
  Transfer transfer;
  transfer.request = &request;
  transfer.response = &response;
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.noProxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (request.followRedirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (request.beforeSend) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &beforeSend);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
  }
  if (!request.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());

  HeaderList headers;
  for (const std::string& line : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return fail("curl: out of memory for headers");
    headers.release();
    headers.reset(grown);
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    return fail("curl: unsupported method " + request.method);
  }

  CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);

  if (transfer.overLimit) {
    if (request.failOverLimit) {
      return fail(Error::withPayload(
          "answer larger than " + std::to_string(request.maxAnswerBytes) + " bytes",
          AnswerTooLarge{}));
    }
    response.truncated = true;
    return response;
  }
  if (transfer.refusedBeforeSend) return fail(std::move(*transfer.refusedBeforeSend));
  if (transfer.sinkRefused) return fail("transfer stopped by the receiver");
  if (transfer.sinkThrew) return fail("transfer stopped: the receiver failed");
  if (code != CURLE_OK) {
    std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    return fail(request.method + " " + request.url + ": " + text);
  }
  return response;
}

}  // namespace dokel::httpclient
