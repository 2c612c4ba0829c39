#include <gtest/gtest.h>

#include "smartlog/smartlog.h"

namespace dokel::smartlog {
namespace {

Entry numbered(int i) {
  Entry e;
  e.Level = kInfo;
  e.Category = kGeneral;
  e.UserMessage = "record " + std::to_string(i);
  return e;
}

std::vector<std::string> messages(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.UserMessage);
  return out;
}

std::vector<std::string> range(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("record " + std::to_string(i));
  return out;
}

TEST(RingBufferTest, KeepsTheNewestRecordsOldestFirst) {
  struct Case {
    int appended;
    int firstKept;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{199, 1}, Case{200, 1}, Case{201, 2}, Case{400, 201},
                 Case{450, 251}}) {
    SCOPED_TRACE(c.appended);
    RingBuffer ring(200);
    for (int i = 1; i <= c.appended; ++i) ring.append(numbered(i));
    EXPECT_EQ(messages(ring.recent()), range(c.firstKept, c.appended));
  }
}

TEST(RingBufferTest, RecentIsACopyTheCallerMayKeep) {
  RingBuffer ring(2);
  ring.append(numbered(1));
  auto before = ring.recent();
  ring.append(numbered(2));
  ring.append(numbered(3));
  EXPECT_EQ(messages(before), range(1, 1));
  EXPECT_EQ(messages(ring.recent()), range(2, 3));
}

}  // namespace
}  // namespace dokel::smartlog
