// Another local user's program gets 403 on every route; needs root to become that user.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http/peer_filter.h"
#include "http/server.h"
#include "support/http_test_client.h"

namespace dokel::http {
namespace {

// Runs in a forked child as uid/gid: sends one request, reads the answer and exits 0 when it is
// the 403 "forbidden" body, 2 when it is something else, 77 when the uid switch failed. Only
// system calls after fork: the parent has threads.
[[noreturn]] void requestAsOtherUser(uid_t uid, gid_t gid, int port, const std::string& request) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(77);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
  (void)::write(fd, request.data(), request.size());
  char answer[4096];
  std::size_t total = 0;
  for (;;) {
    ssize_t got = ::read(fd, answer + total, sizeof answer - 1 - total);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
    if (total == sizeof answer - 1) break;
  }
  answer[total] = '\0';
  const std::string_view text(answer, total);
  const bool forbidden = text.starts_with("HTTP/1.1 403 ") &&
                         text.find("\"code\":\"forbidden\"") != std::string_view::npos;
  ::_exit(forbidden ? 0 : 2);
}

TEST(OtherUserPeerTest, AnotherUsersProgramIsRefusedOnEveryRouteWhileOursIsServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;

  Server server([](RequestContext& ctx) { ctx.writeResponse(200, "served"); });
  server.filterPeers(sameUserPeers());
  auto listener = Listener::listen("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.error().text();
  const int port = listener->port();
  server.start(std::move(*listener));

  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/health"},
      {"GET", "/api/readers"},
      {"GET", "/api/status"},
      {"GET", "/api/logs"},
      {"GET", "/api/events"},
      {"POST", "/api/certificate"},
      {"POST", "/api/sign"},
      {"POST", "/api/sign-batch"},
      {"GET", "/api/vendors"},
      {"GET", "/api/local-import/0123"},
      {"POST", "/api/local-import?intent=open&name=a"}};
  for (const auto& [method, path] : routes) {
    const std::string request = testing::rawRequest(port, method, path, {}, "{}");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) requestAsOtherUser(uid, gid, port, request);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the uid switch was refused";
    EXPECT_EQ(WEXITSTATUS(status), 0) << method << " " << path;
  }

  auto ours = testing::exchange(port, "GET", "/api/health");
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->status, 200);
}

}  // namespace
}  // namespace dokel::http
