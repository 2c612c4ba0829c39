// The port's IPv6 loopback twin: taken by the helper with the same same-user check, so another
// user can neither squat it nor be served on it; squatted before the helper starts, the helper
// says so and serves on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "http/loopback_listeners.h"
#include "http/peer_filter.h"
#include "http/server.h"
#include "support/http_test_client.h"
#include "support/log_capture.h"

namespace dokel::http {
namespace {

sockaddr_in6 ipv6Loopback(int port) {
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  addr.sin6_addr = in6addr_loopback;
  return addr;
}

bool hasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr = ipv6Loopback(0);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// One request over [::1]:port; the whole answer (the server closes after it). Only system calls,
// so that a forked child may use it too.
std::string exchangeOverIpv6(int port, const std::string& request, char* buffer, std::size_t size) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr = ipv6Loopback(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  (void)::write(fd, request.data(), request.size());
  std::size_t total = 0;
  while (total < size) {
    const ssize_t got = ::read(fd, buffer + total, size - total);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return std::string(buffer, total);
}

// An IPv6-only listener on [::1]:port (0: any); its descriptor, or -1 with errno set.
int listenOnIpv6Loopback(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in6 addr = ipv6Loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int boundPort(int fd) {
  sockaddr_in6 addr{};
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  return ntohs(addr.sin6_port);
}

void becomeUser(uid_t uid, gid_t gid) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(77);
}

const passwd* otherUser() {
  return ::getpwnam("nobody");
}

Handler served() {
  return [](RequestContext& ctx) { ctx.writeResponse(200, "served"); };
}

TEST(LoopbackTwinTest, OurOwnProgramsAreServedOnBothLoopbacks) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this system has no IPv6 loopback";
  auto listeners = listenOnLoopback(0);
  ASSERT_TRUE(listeners) << listeners.error().text();
  ASSERT_EQ(listeners->size(), 2u);
  const int port = listeners->front().port();
  EXPECT_EQ(listeners->back().address(), "[::1]:" + std::to_string(port));
  Server server(served());
  server.filterPeers(sameUserPeers());
  server.start(std::move(*listeners));

  char buffer[4096];
  const std::string answer = exchangeOverIpv6(port, testing::rawRequest(port, "GET", "/api/health"),
                                              buffer, sizeof buffer);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_TRUE(answer.ends_with("served")) << answer;
  auto overIpv4 = testing::exchange(port, "GET", "/api/health");
  ASSERT_TRUE(overIpv4);
  EXPECT_EQ(overIpv4->body, "served");
}

TEST(LoopbackTwinTest, WhileWeListenAnotherUserCanNeitherTakeNorUseTheIpv6Twin) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this system has no IPv6 loopback";
  const passwd* other = otherUser();
  ASSERT_NE(other, nullptr);
  auto listeners = listenOnLoopback(0);
  ASSERT_TRUE(listeners) << listeners.error().text();
  ASSERT_EQ(listeners->size(), 2u);
  const int port = listeners->front().port();
  Server server(served());
  server.filterPeers(sameUserPeers());
  server.start(std::move(*listeners));
  const std::string request = testing::rawRequest(port, "GET", "/api/health");

  // The child: 0 when its bind was refused as in use and its request got the 403 body; 1 when it
  // could listen there; 2 when it was served; 77 when it could not become the other user.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    becomeUser(other->pw_uid, other->pw_gid);
    const int squat = listenOnIpv6Loopback(port);
    if (squat >= 0 || errno != EADDRINUSE) ::_exit(1);
    char buffer[4096];
    const std::string answer = exchangeOverIpv6(port, request, buffer, sizeof buffer);
    const bool refused = answer.starts_with("HTTP/1.1 403 ") &&
                         answer.find("\"code\":\"forbidden\"") != std::string::npos;
    ::_exit(refused ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the uid switch was refused";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LoopbackTwinTest, AnIpv6TwinHeldByAnotherUserIsLoggedAndIpv4IsServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this system has no IPv6 loopback";
  const passwd* other = otherUser();
  ASSERT_NE(other, nullptr);

  // The other user's listener comes first; it stays until the parent closes the pipe.
  int portPipe[2], holdPipe[2];
  ASSERT_EQ(::pipe(portPipe), 0);
  ASSERT_EQ(::pipe(holdPipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(portPipe[0]);
    ::close(holdPipe[1]);
    becomeUser(other->pw_uid, other->pw_gid);
    const int squat = listenOnIpv6Loopback(0);
    const int port = squat >= 0 ? boundPort(squat) : -1;
    (void)::write(portPipe[1], &port, sizeof port);
    char byte;
    (void)::read(holdPipe[0], &byte, 1);
    ::_exit(0);
  }
  ::close(portPipe[1]);
  ::close(holdPipe[0]);
  int port = -1;
  const bool gotPort = ::read(portPipe[0], &port, sizeof port) == sizeof port;
  ::close(portPipe[0]);
  auto release = [&] {
    ::close(holdPipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
  };
  if (!gotPort || port <= 0) {
    release();
    GTEST_SKIP() << "the other user could not listen on [::1]";
  }

  const testing::LogCapture log;
  auto listeners = listenOnLoopback(port);
  if (!listeners) {
    release();
    FAIL() << listeners.error().text();
  }
  EXPECT_EQ(listeners->size(), 1u);
  EXPECT_EQ(listeners->front().address(), "127.0.0.1:" + std::to_string(port));
  bool logged = false;
  for (const auto& e : log.entries()) {
    logged =
        logged || (e.Level == "warning" &&
                   e.UserMessage ==
                       "[::1] üzerindeki port başka bir programda, yalnız 127.0.0.1 "
                       "dinleniyor" &&
                   e.Technical.starts_with("addr=[::1]:" + std::to_string(port) +
                                           " owner=uid=" + std::to_string(other->pw_uid) + " "));
  }
  EXPECT_TRUE(logged) << ::testing::PrintToString(log.lines());

  Server server(served());
  server.filterPeers(sameUserPeers());
  server.start(std::move(*listeners));
  auto ours = testing::exchange(port, "GET", "/api/health");
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->status, 200);
  EXPECT_EQ(ours->body, "served");
  release();
}

}  // namespace
}  // namespace dokel::http
