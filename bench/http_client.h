#pragma once

// A keep-alive HTTP client for the benchmark (libcurl): one connection reused for every request.

#include <string>

namespace dokel::bench {

struct Reply {
  long status = 0;  // 0: the exchange failed
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(int port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs body (sent from the caller's buffer, not copied) as application/json.
  Reply post(const std::string& path, const std::string& body);

 private:
  void* curl_;
  int port_;
};

}  // namespace dokel::bench
