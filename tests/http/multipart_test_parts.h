#pragma once

// Multipart bodies for the reader's tests, pulled in pieces as a connection would deliver them.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "http/multipart_reader.h"

namespace dokel::http::test_parts {

constexpr const char* kType = "multipart/form-data; boundary=XyZ";

// A body pulled in pieces of at most chunk bytes.
inline BodyPull pieces(const std::string& body, std::size_t chunk) {
  auto pos = std::make_shared<std::size_t>(0);
  return [body, chunk, pos](char* buf, std::size_t n) -> Result<std::size_t> {
    const std::size_t take = std::min({n, chunk, body.size() - *pos});
    std::memcpy(buf, body.data() + *pos, take);
    *pos += take;
    return take;
  };
}

inline std::string filePart(const std::string& field, const std::string& data,
                            const std::string& fileName = "f.bin") {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}

}  // namespace dokel::http::test_parts
