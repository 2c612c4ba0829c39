#pragma once

// The JSON body of "/api/sign" read into a SignRequest, straight from the request stream.

#include <cstdint>
#include <optional>

#include "api/request_field_limits.h"
#include "cards/sign_types.h"
#include "core/error.h"
#include "core/json_pull_reader.h"

namespace dokel::api {

// The first JSON value of the body must be an object (or null: an empty request). Member names
// are matched without regard to letter case, unknown members are ignored, a null leaves its
// field as it was (empty, unless an earlier member of that name set it). Fails on a syntax
// error, a member of the wrong type, a negative, fractional or quoted "slotId", a "pin" over
// kMaxPinBytes or a member name over the JSON reader's bound, and when reading the body fails
// (its size cap included). bodyLength is the declared length when known. The two documents are
// decoded as they are read into Document (the member that counts, by the rules above, is the one
// decoded) and their texts are never stored.
Result<cards::SignRequest> decodeSignRequest(const ByteSource& body,
                                             std::optional<std::uint64_t> bodyLength = {});

}  // namespace dokel::api
