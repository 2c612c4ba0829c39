#pragma once

// Short-lived store of files handed over by a local program. Each file is fetched at most once,
// through a random token, within a few minutes of its upload. Bodies are kept in memory up to a
// bound; past it, stored bodies move to unnamed files in the store's private directory, so that
// no file is lost before it is fetched or expires. Past a bound on those too, uploads are refused.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/error.h"
#include "platform/temp_file.h"

namespace dokel::localimport {

inline constexpr std::size_t kMaxFileBytes = 33'554'432;  // 32 MiB, exactly that size accepted
inline constexpr std::size_t kCapacity = 16;
inline constexpr std::chrono::minutes kLifetime{5};
inline constexpr std::size_t kTokenBytes = 32;  // 64 hexadecimal digits
// Bytes held in memory by stored files and uploads under way together: three full-size files.
inline constexpr std::size_t kMaxHeldBytes = 3 * kMaxFileBytes;
// Bytes of stored files moved to disk: eight full-size files.
inline constexpr std::size_t kMaxSpilledBytes = 8 * kMaxFileBytes;
// Uploads read at the same time; more are turned away until one ends.
inline constexpr std::size_t kMaxConcurrentUploads = 3;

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

// Where and how much the store keeps.
struct StoreLimits {
  std::size_t memoryBytes = kMaxHeldBytes;
  std::size_t diskBytes = kMaxSpilledBytes;
  // Where bodies go past memoryBytes. Empty: a directory of the current user's only, made in the
  // system's temporary directory when first needed and removed with the store.
  std::string spillDir;
};

class LocalImportStore;

// One upload under way: its place among the concurrent uploads and the bytes it has read so
// far, given back when it ends (the bytes then count as the stored file's, if it is stored).
class UploadReservation {
 public:
  UploadReservation(UploadReservation&& other) noexcept;
  UploadReservation& operator=(UploadReservation&&) = delete;
  ~UploadReservation();
  // Counts n more bytes read; false when memory cannot hold them even after the stored bodies
  // moved to disk, because the disk bound is reached or the disk failed.
  bool grow(std::size_t n);

 private:
  friend class LocalImportStore;
  explicit UploadReservation(LocalImportStore* store) : store_(store) {}
  LocalImportStore* store_;
  std::size_t bytes_ = 0;
};

class LocalImportStore {
 public:
  explicit LocalImportStore(Clock now = {}, TokenSource makeToken = {}, StoreLimits limits = {});
  // Stops the expiry task.
  ~LocalImportStore();
  LocalImportStore(const LocalImportStore&) = delete;
  LocalImportStore& operator=(const LocalImportStore&) = delete;

  // A place for one more upload; empty when kMaxConcurrentUploads are under way.
  std::optional<UploadReservation> beginUpload();
  // Bytes held in memory by stored files and uploads under way.
  std::size_t heldBytes();
  // Bytes of stored files kept on disk.
  std::size_t spilledBytes();
  // Drops the files that have expired by now_(); the expiry task calls it when the first file
  // expires, tests after moving their clock.
  void dropExpired();

  // Stores the file (its expiresAt is set here) and returns its one-time token. When the store
  // holds kCapacity files, the file that expires first makes room.
  Result<std::string> put(LocalImport file);
  // The file of token, removed at once whether found, expired or not.
  std::optional<LocalImport> take(const std::string& token);

 private:
  // A stored file; its body is in file.data, or in spilled once moved to disk.
  struct Item {
    LocalImport file;
    std::optional<platform::TempFile> spilled;
    std::size_t size = 0;
  };
  using Items = std::map<std::string, Item>;
  void purgeExpiredLocked(std::chrono::system_clock::time_point now);
  // Drops the stored file that expires first (the store is not empty).
  void dropOldestLocked();
  void forgetLocked(const Item& item);
  // Moves stored bodies to disk, the first to expire first, until n more bytes fit in memory.
  bool spillUntilFitsLocked(std::size_t n);
  Status spillLocked(Item& item);

  friend class UploadReservation;
  bool growUploadLocked(std::size_t n);
  void expiryTask();

  std::mutex mu_;
  std::condition_variable changed_;
  Items items_;
  std::size_t storedBytes_ = 0;  // bodies in memory
  std::size_t spilledBytes_ = 0;
  std::size_t uploadBytes_ = 0;
  std::size_t uploads_ = 0;
  bool stopping_ = false;
  std::multiset<std::chrono::steady_clock::time_point> expiries_;  // one per upload
  Clock now_;
  TokenSource makeToken_;
  StoreLimits limits_;
  bool ownSpillDir_ = false;  // made by the store, removed with it
  std::thread expiry_;        // last: starts once the rest is built
};

}  // namespace dokel::localimport
