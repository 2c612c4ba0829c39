#pragma once

// Short-lived, in-memory store of files handed over by a local program. Each file is fetched at
// most once, through a random token, within a few minutes of its upload.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"

namespace dokel::localimport {

inline constexpr std::size_t kMaxFileBytes = 33'554'432;  // 32 MiB, exactly that size accepted
inline constexpr std::size_t kCapacity = 16;
inline constexpr std::chrono::minutes kLifetime{5};
inline constexpr std::size_t kTokenBytes = 32;  // 64 hexadecimal digits

using Clock = std::function<std::chrono::system_clock::time_point()>;
// Makes a token from n random bytes (platform::randomHex unless a test replaces it).
using TokenSource = std::function<Result<std::string>(std::size_t byteCount)>;

// "open", "sign" or "verify".
bool isAllowedIntent(std::string_view intent);

struct LocalImport {
  std::string data;    // the file bytes
  std::string name;    // cleaned by localImportName; may be empty
  std::string intent;  // an allowed intent
  std::chrono::system_clock::time_point expiresAt{};
};

class LocalImportStore {
 public:
  explicit LocalImportStore(Clock now = {}, TokenSource makeToken = {});

  // Stores the file (its expiresAt is set here) and returns its one-time token. When the store
  // is full, the file that expires first makes room.
  Result<std::string> put(LocalImport file);
  // The file of token, removed at once whether found, expired or not.
  std::optional<LocalImport> take(const std::string& token);

 private:
  using Items = std::map<std::string, LocalImport>;
  void purgeExpiredLocked(std::chrono::system_clock::time_point now);
  Items::iterator oldestLocked();

  std::mutex mu_;
  Items items_;
  Clock now_;
  TokenSource makeToken_;
};

}  // namespace dokel::localimport
