#pragma once

#include <cstdint>

#include "api/request_field_limits.h"
#include "core/error.h"
#include "core/json_pull_reader.h"
#include "core/secret.h"

namespace dokel::api {

// Body of "/api/certificate". The PIN is wiped when the request goes.
struct CertificateRequest {
  std::uint64_t SlotID = 0;  // 0 when absent
  SecretString Pin;          // empty: no login
};

// Largest certificate request body read.
inline constexpr std::uint64_t kCertificateRequestLimit = 32ull * 1024 * 1024;

// Decodes the first JSON value of body into out: an object (or null) whose "slotId" is a
// non-negative integer and "pin" a string of at most kMaxPinBytes; other members are ignored, as
// is anything after the value. Members are matched by their exact names; a null leaves its field
// as it was. A member name over the JSON reader's bound fails as well.
dokel::Status decodeCertificateRequest(const ByteSource& body, CertificateRequest& out);

}  // namespace dokel::api
