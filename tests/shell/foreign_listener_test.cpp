// A program of another user that holds the helper's port receives no file; needs root to become
// that user.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/hand_off.h"

namespace dokel::shell {
namespace {

// In a forked child as uid/gid: listens on an ephemeral loopback port, tells the parent the port
// through reportFd, accepts one connection and exits with 0 when no byte arrived on it, 1 when
// any did, 77 when the uid switch failed. System calls only: the parent has threads.
[[noreturn]] void listenAsOtherUser(uid_t uid, gid_t gid, int reportFd) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(77);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::_exit(3);
  }
  const int port = ntohs(addr.sin_port);
  if (::write(reportFd, &port, sizeof port) != sizeof port) ::_exit(3);
  int connection = ::accept(listener, nullptr, nullptr);
  if (connection < 0) ::_exit(3);
  // The client sends its request at once or never; it closes when it gives up.
  pollfd wait{connection, POLLIN, 0};
  if (::poll(&wait, 1, 20'000) <= 0) ::_exit(3);
  char byte;
  ::_exit(::read(connection, &byte, 1) > 0 ? 1 : 0);
}

TEST(ForeignListenerTest, AListenerOfAnotherUserGetsNoFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) listenAsOtherUser(nobody->pw_uid, nobody->pw_gid, pipeFds[1]);
  ::close(pipeFds[1]);
  int port = 0;
  const bool gotPort = ::read(pipeFds[0], &port, sizeof port) == sizeof port;
  ::close(pipeFds[0]);

  int opened = 0;
  Status delivered = fail("not tried");
  if (gotPort) {
    ShellDesktop desktop{
        .openURL = [&](const std::string&) -> Status {
          ++opened;
          return {};
        },
        .notify = [](const std::string&, const std::string&) -> Status { return {}; },
        .editorUrl = "https://editor.test",
    };
    delivered = deliverShellFile(port, "open", "gizli.dokel", "secret contents", desktop);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the uid switch was refused";
  ASSERT_TRUE(gotPort);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bytes reached the other user's listener";
  ASSERT_FALSE(delivered);
  EXPECT_FALSE(helperAnswered(delivered.error())) << delivered.error().text();
  EXPECT_NE(delivered.error().text().find("another user"), std::string::npos)
      << delivered.error().text();
  EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace dokel::shell
