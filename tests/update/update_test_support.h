#pragma once

// Shared pieces of the updater tests: a feed server on 127.0.0.1 serving a signed manifest, its
// signature and a package; an environment of the test's own; a log that keeps its entries.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "updatefeed/sha256_hex.h"
#include "updatefeed/signing_key.h"

namespace dokel::testing {

class FakeEnvironment final : public platform::Environment {
 public:
  std::string get(std::string_view name) const override {
    auto it = values.find(std::string(name));
    return it == values.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string> values;
};

// Serves what it was given under each path and counts the requests; a closed gate holds the
// package's answer until it is opened.
class FeedServer {
 public:
  FeedServer() : server_([this](http::RequestContext& ctx) { serve(ctx); }) {}

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port) + path;
  }

  void put(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    answers_[path] = {status, std::move(body)};
  }

  // A signed manifest of version at manifestPath (and its ".sig"), naming the package at
  // /pkg for kind with the digest of packageBytes (or the given digest).
  void publish(const SigningKey& key, const std::string& version, const std::string& kind,
               const std::string& packageBytes,
               const std::string& manifestPath = "/feed/latest.json", std::string digest = {}) {
    if (digest.empty()) digest = updatefeed::fileSha256Hex(packageBytes);
    const std::string manifest =
        R"({"schema":1,"version":")" + version + R"(","date":"2026-12-15","artifacts":{")" + kind +
        R"(":{"url":")" + url("/pkg") + R"(","sha256":")" + digest + R"("}}})";
    put(manifestPath, manifest);
    put(manifestPath + ".sig", key.sign(manifest) + "\n");
    put("/pkg", packageBytes);
  }

  int count(const std::string& path) {
    std::lock_guard lock(mu_);
    return counts_[path];
  }

  void closeGate() {
    std::lock_guard lock(mu_);
    gateOpen_ = false;
  }
  void openGate() {
    std::lock_guard lock(mu_);
    gateOpen_ = true;
    changed_.notify_all();
  }
  // Blocks until a package request is waiting at the closed gate.
  void waitUntilHeld() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return held_ > 0; });
  }

 private:
  void serve(http::RequestContext& ctx) {
    std::unique_lock lock(mu_);
    const std::string path = ctx.path();
    ++counts_[path];
    if (path == "/pkg" && !gateOpen_) {
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return gateOpen_; });
      --held_;
    }
    auto it = answers_.find(path);
    const int status = it == answers_.end() ? 404 : it->second.first;
    const std::string body = it == answers_.end() ? "not found" : it->second.second;
    lock.unlock();
    ctx.writeResponse(status, body);
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::map<std::string, int> counts_;
  bool gateOpen_ = true;
  int held_ = 0;
  TestServer server_;  // last: stops before the state it serves goes
};

}  // namespace dokel::testing
