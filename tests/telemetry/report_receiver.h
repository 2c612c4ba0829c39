#pragma once

// A report endpoint on 127.0.0.1: keeps every request it receives and answers with the status
// the test sets (and a body longer than the client reads).

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_test_server.h"

namespace dokel::testing {

struct ReceivedReport {
  std::string method;
  std::string target;
  std::string contentType;
  std::string userAgent;
  std::string body;
};

class ReportReceiver {
 public:
  ReportReceiver()
      : server_([this](http::RequestContext& ctx) {
          ReceivedReport report{ctx.method(),
                                ctx.target(),
                                ctx.header("Content-Type").value_or(""),
                                ctx.header("User-Agent").value_or(""),
                                {}};
          char buf[4096];
          while (true) {
            auto n = ctx.readBody(buf, sizeof buf);
            if (!n || *n == 0) break;
            report.body.append(buf, *n);
          }
          {
            std::lock_guard lock(mu_);
            reports_.push_back(std::move(report));
          }
          ctx.writeResponse(status_.load(), std::string(20'000, 'k'));
        }) {}

  void answerWith(int status) { status_ = status; }
  std::string url(const std::string& pathAndQuery = "/api?action=HELPER_TELEMETRY") const {
    return "http://127.0.0.1:" + std::to_string(server_.port) + pathAndQuery;
  }
  std::vector<ReceivedReport> reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  std::atomic<int> status_{200};
  mutable std::mutex mu_;
  std::vector<ReceivedReport> reports_;
  TestServer server_;
};

}  // namespace dokel::testing
