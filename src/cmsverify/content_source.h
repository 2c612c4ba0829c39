#pragma once

// The detached content a signature is checked against. It is read in pieces through a BIO, from
// memory or from an open file, so that large content is never held whole.

#include <openssl/evp.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel::cmsverify {

// Payload of the error of content that could not be read.
struct ContentReadError {};

class ContentSource {
 public:
  // Content in memory; the bytes must outlive the source.
  static ContentSource inMemory(std::string_view content);
  // Content in an open, seekable file, read from offset 0 to its end. The descriptor stays the
  // caller's; each pass moves its offset.
  static ContentSource inFile(int fd);

  using Sink = std::function<Status(std::string_view)>;
  // Passes the whole content, from its start, to sink in pieces.
  Status forEachChunk(const Sink& sink) const;
  // The content's digest with md, computed once per algorithm. Not for use from several threads.
  Result<std::string> digest(const EVP_MD* md) const;
  // The whole content, or an error when it is longer than maxBytes.
  Result<std::string> readAll(std::size_t maxBytes) const;

 private:
  ContentSource() = default;
  std::string_view memory_;
  int fd_ = -1;
  mutable std::map<int, std::string> digests_;  // by the digest's NID
};

}  // namespace dokel::cmsverify
