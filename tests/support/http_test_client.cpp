#include "support/http_test_client.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "support/loopback_socket.h"

namespace dokel::testing {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

TestConnection::TestConnection(int port) : fd_(connectLoopback(port)) {}

TestConnection::TestConnection(TestConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffered_(std::move(other.buffered_)) {}

TestConnection::~TestConnection() {
  close();
}

void TestConnection::shutdownSend() {
  if (fd_ >= 0) shutdownSending(fd_);
}

void TestConnection::close() {
  if (fd_ >= 0) closeSocket(fd_);
  fd_ = -1;
}

bool TestConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = sendSome(fd_, bytes.data(), bytes.size());
    if (n < 0 && lastCallInterrupted()) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool TestConnection::fill() {
  char chunk[16 * 1024];
  for (;;) {
    const long n = receiveSome(fd_, chunk, sizeof chunk);
    if (n < 0 && lastCallInterrupted()) continue;
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<std::string> TestConnection::readLine() {
  for (;;) {
    auto end = buffered_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 2);
      return line;
    }
    if (!fill()) return std::nullopt;
  }
}

bool TestConnection::readExactly(std::size_t n, std::string& out) {
  while (buffered_.size() < n) {
    if (!fill()) return false;
  }
  out.append(buffered_, 0, n);
  buffered_.erase(0, n);
  return true;
}

std::optional<HttpReply> TestConnection::readReply(bool headRequest, bool keepInterim) {
  for (;;) {
    auto statusLine = readLine();
    if (!statusLine || !statusLine->starts_with("HTTP/1.")) return std::nullopt;
    HttpReply reply;
    auto space = statusLine->find(' ');
    if (space == std::string::npos) return std::nullopt;
    reply.status = std::atoi(statusLine->c_str() + space + 1);
    for (;;) {
      auto line = readLine();
      if (!line) return std::nullopt;
      if (line->empty()) break;
      auto colon = line->find(':');
      if (colon == std::string::npos) return std::nullopt;
      reply.headers.emplace_back(lower(line->substr(0, colon)), trim(line->substr(colon + 1)));
    }
    if (reply.status / 100 == 1) {
      if (keepInterim) return reply;
      continue;
    }
    if (headRequest || reply.status == 204 || reply.status == 304) return reply;
    if (lower(reply.header("Transfer-Encoding").value_or("")) == "chunked") {
      for (;;) {
        auto sizeLine = readLine();
        if (!sizeLine) return std::nullopt;
        std::size_t size = std::stoul(*sizeLine, nullptr, 16);
        if (size == 0) {
          while (true) {  // trailer section
            auto trailer = readLine();
            if (!trailer) return std::nullopt;
            if (trailer->empty()) break;
          }
          return reply;
        }
        std::string crlf;
        if (!readExactly(size, reply.body) || !readExactly(2, crlf)) return std::nullopt;
      }
    }
    if (auto length = reply.header("Content-Length")) {
      if (!readExactly(std::stoul(*length), reply.body)) return std::nullopt;
      return reply;
    }
    while (fill()) {
    }
    reply.body = std::move(buffered_);
    buffered_.clear();
    return reply;
  }
}

bool TestConnection::waitFor(std::string_view marker) {
  while (buffered_.find(marker) == std::string::npos) {
    if (!fill()) return false;
  }
  return true;
}

bool TestConnection::waitFor(std::string_view marker, std::chrono::milliseconds within) {
  using Clock = std::chrono::steady_clock;
  const auto giveUp = Clock::now() + within;
  while (buffered_.find(marker) == std::string::npos) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now());
    if (left.count() <= 0 || !waitReadable(fd_, static_cast<int>(left.count()))) return false;
    if (!fill()) return false;
  }
  return true;
}

bool TestConnection::waitForClose() {
  if (!buffered_.empty()) return false;
  char byte;
  for (;;) {
    const long n = receiveSome(fd_, &byte, 1);
    if (n < 0 && lastCallInterrupted()) continue;
    if (n == 0) return true;
    if (n < 0) return lastCallWasReset();
    return false;
  }
}

std::string rawRequest(int port, std::string_view method, std::string_view path,
                       const std::vector<std::string>& headerLines, std::string_view body) {
  std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
  bool hasHost = std::any_of(headerLines.begin(), headerLines.end(),
                             [](const std::string& h) { return lower(h).starts_with("host:"); });
  if (!hasHost) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& line : headerLines) text += line + "\r\n";
  text += "Connection: close\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

std::optional<HttpReply> exchange(int port, std::string_view method, std::string_view path,
                                  const std::vector<std::string>& headerLines,
                                  std::string_view body) {
  TestConnection conn(port);
  if (!conn.connected() || !conn.send(rawRequest(port, method, path, headerLines, body))) {
    return std::nullopt;
  }
  return conn.readReply(method == "HEAD");
}

}  // namespace dokel::testing
