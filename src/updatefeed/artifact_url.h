#pragma once

// Which package addresses a manifest may name. The address is parsed, not compared by prefix:
// what counts is the host the download will actually contact.

#include <string_view>

namespace dokel::updatefeed {

// https:// with a host, or plain http:// to exactly 127.0.0.1 (local testing), with an optional
// numeric port; never with user information ("user@"), which would move the real host behind
// the '@'. Addresses with spaces, control characters or backslashes are refused, as parsers
// disagree on them.
bool isAllowedArtifactUrl(std::string_view url);

// True for an address the rule above admits as plain http to 127.0.0.1.
bool isLoopbackHttpUrl(std::string_view url);

}  // namespace dokel::updatefeed
