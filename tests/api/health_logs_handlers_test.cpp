#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/health_handler.h"
#include "api/logs_handler.h"
#include "core/version.h"
#include "http/recording_context.h"
#include "http/routed.h"

namespace dokel::api {
namespace {

using testing::RecordingContext;

TEST(HealthHandlerTest, AnswersEveryMethod) {
  http::Handler health = healthHandler();
  for (const char* method : {"GET", "POST", "HEAD", "PUT", "DELETE"}) {
    RecordingContext ctx(method, "/api/health");
    health(ctx);
    EXPECT_EQ(ctx.status, 200) << method;
    EXPECT_EQ(ctx.body, std::string("{\"status\":\"ok\",\"version\":\"") + kVersion + "\"}\n")
        << method;
    EXPECT_EQ(ctx.responseHeader("Content-Type"), "application/json") << method;
  }
}

TEST(LogsHandlerTest, OtherMethodsThanGetAre405) {
  smartlog::RingBuffer ring(4);
  const http::Handler logs = testing::routed("/api/logs", "GET", logsHandler(&ring));
  for (const char* method : {"POST", "HEAD", "PUT"}) {
    RecordingContext ctx(method, "/api/logs");
    logs(ctx);
    EXPECT_EQ(ctx.status, 405) << method;
    EXPECT_EQ(ctx.body, "method not allowed\n") << method;
  }
}

TEST(LogsHandlerTest, NoRingOrAnEmptyRingIsAnEmptyList) {
  smartlog::RingBuffer empty(4);
  for (const smartlog::RingBuffer* ring : {static_cast<const smartlog::RingBuffer*>(nullptr),
                                           static_cast<const smartlog::RingBuffer*>(&empty)}) {
    RecordingContext ctx("GET", "/api/logs");
    logsHandler(ring)(ctx);
    EXPECT_EQ(ctx.status, 200);
    EXPECT_EQ(ctx.body, "[]\n");
    EXPECT_EQ(ctx.responseHeader("Content-Type"), "application/json");
  }
}

TEST(LogsHandlerTest, ListsTheRingOldestFirstInTheRecordForm) {
  smartlog::RingBuffer ring(2);
  auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1741183629));
  ring.append({at, "info", "startup", "Nuvari DOKEL Helper başladı", "version=1.0.6"});
  ring.append({at, "warning", "http", "<dropped>", ""});
  ring.append({at, "info", "http", "HTTP sunucu çalışıyor", "addr=127.0.0.1:31443"});

  RecordingContext ctx("GET", "/api/logs");
  logsHandler (&ring)(ctx);
  ASSERT_EQ(ctx.status, 200);
  ASSERT_TRUE(ctx.body.ends_with("]\n"));
  EXPECT_NE(ctx.body.find("\\u003cdropped\\u003e"), std::string::npos);  // API escaping

  auto list = nlohmann::ordered_json::parse(ctx.body);
  ASSERT_EQ(list.size(), 2u);  // the ring holds two: the oldest record was overwritten
  std::vector<std::string> keys;
  for (const auto& [key, value] : list[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>({"time", "level", "category", "userMessage"}));
  EXPECT_EQ(list[0]["userMessage"], "<dropped>");
  EXPECT_EQ(list[1]["userMessage"], "HTTP sunucu çalışıyor");
  EXPECT_EQ(list[1]["technical"], "addr=127.0.0.1:31443");
}

}  // namespace
}  // namespace dokel::api
