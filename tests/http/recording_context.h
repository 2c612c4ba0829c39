#pragma once

// A RequestContext without a socket, for handler tests: the request is what the test sets,
// the response is recorded.

#include <strings.h>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/request_context.h"

namespace dokel::testing {

class RecordingContext : public http::RequestContext {
 public:
  RecordingContext(std::string method, std::string path)
      : method_(std::move(method)), target_(path), path_(std::move(path)) {}

  // --- request side, set by the test ---
  std::vector<std::pair<std::string, std::string>> requestHeaders;
  std::string requestBody;

  // --- recorded response ---
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order first set
  std::string body;
  int responses = 0;  // complete responses or streams begun

  std::optional<std::string> responseHeader(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (::strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return value;
    }
    return std::nullopt;
  }

  const std::string& method() const override { return method_; }
  const std::string& target() const override { return target_; }
  const std::string& path() const override { return path_; }
  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [key, value] : requestHeaders) {
      if (::strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return value;
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> contentLength() const override { return requestBody.size(); }
  Result<std::size_t> readBody(char* buf, std::size_t n) override {
    std::size_t take = std::min(n, requestBody.size() - bodyPos_);
    if (bodyPos_ + take > limit_) {
      return std::unexpected(Error::withPayload("request body too large", http::BodyTooLarge{}));
    }
    std::memcpy(buf, requestBody.data() + bodyPos_, take);
    bodyPos_ += take;
    return take;
  }
  void setBodyLimit(std::uint64_t maxBytes) override { limit_ = maxBytes; }
  void setHeader(std::string_view name, std::string_view value) override {
    for (auto& [key, old] : headers) {
      if (::strcasecmp(key.c_str(), std::string(name).c_str()) == 0) {
        old = std::string(value);
        return;
      }
    }
    headers.emplace_back(std::string(name), std::string(value));
  }
  void writeResponse(int s, std::string_view b) override {
    ++responses;
    status = s;
    body = std::string(b);
  }
  Status beginStream(int s) override {
    ++responses;
    status = s;
    return {};
  }
  Status writeChunk(std::string_view data) override {
    body += data;
    return {};
  }
  bool responseStarted() const override { return responses > 0; }
  void setReadDeadline(std::optional<http::SteadyTime> d) override { readDeadline = d; }
  void setWriteDeadline(std::optional<http::SteadyTime> d) override { writeDeadlineSet = d; }
  std::optional<http::SteadyTime> writeDeadline() const override { return writeDeadlineSet; }
  bool clientGone() override { return gone; }

  // --- the connection, as the handler left it or as the test sets it ---
  std::optional<http::SteadyTime> readDeadline;
  std::optional<http::SteadyTime> writeDeadlineSet;  // what writeDeadline() answers
  bool gone = false;                                 // what clientGone() answers

 private:
  std::string method_, target_, path_;
  std::size_t bodyPos_ = 0;
  std::uint64_t limit_ = UINT64_MAX;
};

}  // namespace dokel::testing
