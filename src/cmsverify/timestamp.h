#pragma once

// Times read from certificates and signed attributes, kept with the UTC offset they were
// written with so that they can be shown as written.

#include <openssl/asn1.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dokel::cmsverify {

struct Timestamp {
  std::chrono::sys_seconds utc{};
  std::chrono::minutes offset{0};  // of the local time it was written in; 0 for UTC
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// UTCTime "YYMMDDhhmm[ss]" or GeneralizedTime "YYYYMMDDhhmmss[.fff]", each followed by "Z" or
// "+hhmm"/"-hhmm". Fractions of a second are dropped. nullopt for anything else.
std::optional<Timestamp> parseUtcTime(std::string_view text);
std::optional<Timestamp> parseGeneralizedTime(std::string_view text);
// An ASN1_TIME / ASN1_TYPE value of either kind.
std::optional<Timestamp> timestampOf(const ASN1_TIME* time);

// RFC 3339 with whole seconds: "2024-03-01T12:34:56Z", or with "+03:00" for other offsets.
std::string formatRfc3339Seconds(const Timestamp& t);

}  // namespace dokel::cmsverify
