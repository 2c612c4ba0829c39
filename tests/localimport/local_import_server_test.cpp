// The upload limit as the real server enforces it: the body arrives over a socket, announced by
// Content-Length, and the handler's reader stops at the limit.
#include <gtest/gtest.h>

#include "localimport/local_import_handler.h"
#include "support/http_test_client.h"
#include "support/http_test_server.h"

namespace dokel::localimport {
namespace {

constexpr const char* kTarget = "/api/local-import?intent=sign&name=a.dokel";

TEST(LocalImportServerTest, ThirtyTwoMiBPassesAndALongerAnnouncedBodyIsRefusedUnread) {
  auto store = std::make_shared<LocalImportStore>();
  testing::TestServer server(localImportHandler(store));

  auto full =
      testing::exchange(server.port, "POST", kTarget, {"Content-Type: application/octet-stream"},
                        std::string(kMaxFileBytes, 'd'));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200) << full->body;

  // A client that waits for "100 Continue" (as the hand-off's HTTP client does for large bodies)
  // hears the refusal before it sends a byte of the body.
  testing::TestConnection conn(server.port);
  ASSERT_TRUE(conn.send("POST " + std::string(kTarget) +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                        "\r\nContent-Type: application/octet-stream\r\nExpect: 100-continue\r\n"
                        "Content-Length: " +
                        std::to_string(kMaxFileBytes + 1) + "\r\n\r\n"));
  auto refused = conn.readReply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body,
            "{\"code\":\"file_too_large\",\"message\":\"Dosya 32 MB'tan büyük.\"}\n");
}

}  // namespace
}  // namespace dokel::localimport
