#include "events/event_json.h"

#include <gtest/gtest.h>

#include <string>

namespace dokel::events {
namespace {

struct JsonCase {
  const char* name;
  HelperEvent event;
  std::string json;
};

TEST(EventJsonTest, KeysInOrderWithTheirOmissionRules) {
  const JsonCase cases[] = {
      {"certificate read: no label or reader",
       {kCertificateRead, "akis", 1, {}, {}, "2027-03-01T08:15:00Z", 412},
       R"({"type":"certificate_read","vendorId":"akis","slotId":1,)"
       R"("validTo":"2027-03-01T08:15:00Z","daysLeft":412})"},
      {"expires within a day: daysLeft 0 is written",
       {kCertificateRead, "safesign", 3, {}, {}, "2026-12-16T10:00:00Z", 0},
       R"({"type":"certificate_read","vendorId":"safesign","slotId":3,)"
       R"("validTo":"2026-12-16T10:00:00Z","daysLeft":0})"},
      {"expired an hour ago",
       {kCertificateRead, "etoken", 2, {}, {}, "2026-12-15T09:00:00Z", -1},
       R"({"type":"certificate_read","vendorId":"etoken","slotId":2,)"
       R"("validTo":"2026-12-15T09:00:00Z","daysLeft":-1})"},
      {"card inserted with label and reader",
       {kCardInserted, "akis", 0, "AKIS 1", "ACS ACR38U 00 00", {}, std::nullopt},
       R"({"type":"card_inserted","vendorId":"akis","slotId":0,)"
       R"("label":"AKIS 1","reader":"ACS ACR38U 00 00"})"},
      {"reader connected without a token: slot 0 written, empty label omitted",
       {kReaderConnected, "gemalto", 0, {}, "Reader <A> & B", {}, std::nullopt},
       R"({"type":"reader_connected","vendorId":"gemalto","slotId":0,)"
       R"("reader":"Reader \u003cA\u003e \u0026 B"})"},
      {"slot ID beyond 32 bits, invalid UTF-8 in the label",
       {kCardRemoved, "cardos", 18446744073709551615ull, "Kart\xff", {}, {}, std::nullopt},
       R"({"type":"card_removed","vendorId":"cardos","slotId":18446744073709551615,)"
       "\"label\":\"Kart\xef\xbf\xbd\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeEvent(c.event), c.json) << c.name;
  }
}

}  // namespace
}  // namespace dokel::events
