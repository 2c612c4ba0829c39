#include "localimport/local_import_store.h"

#include <algorithm>
#include <utility>

#include "platform/random.h"

namespace dokel::localimport {

bool isAllowedIntent(std::string_view intent) {
  return intent == "open" || intent == "sign" || intent == "verify";
}

LocalImportStore::LocalImportStore(Clock now, TokenSource makeToken)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      makeToken_(makeToken ? std::move(makeToken)
                           : TokenSource([](std::size_t n) { return platform::randomHex(n); })),
      expiry_([this] {
        // Should the clock throw, the task ends; expired files still go at the next put or take.
        try {
          expiryTask();
        } catch (...) {
        }
      }) {}

LocalImportStore::~LocalImportStore() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  expiry_.join();
}

void LocalImportStore::expiryTask() {
  // Files leave memory when they expire, not at the next request. The task keeps time on the
  // steady clock (each upload adds its expiry) and asks the store's own clock only when one has
  // come, so a test's clock is never read from here while the test moves it.
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (expiries_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto first = *expiries_.begin();
    if (changed_.wait_until(lock, first) == std::cv_status::timeout ||
        std::chrono::steady_clock::now() >= first) {
      expiries_.erase(expiries_.begin(), expiries_.upper_bound(std::chrono::steady_clock::now()));
      purgeExpiredLocked(now_());
    }
  }
}

void LocalImportStore::dropExpired() {
  std::lock_guard lock(mu_);
  purgeExpiredLocked(now_());
}

std::size_t LocalImportStore::heldBytes() {
  std::lock_guard lock(mu_);
  return storedBytes_ + uploadBytes_;
}

std::optional<UploadReservation> LocalImportStore::beginUpload() {
  std::lock_guard lock(mu_);
  if (uploads_ >= kMaxConcurrentUploads) return std::nullopt;
  ++uploads_;
  return UploadReservation(this);
}

bool LocalImportStore::growUploadLocked(std::size_t n) {
  if (storedBytes_ + uploadBytes_ + n <= kMaxHeldBytes) {
    uploadBytes_ += n;
    return true;
  }
  // Room is made as for a full store: the files that expire first go.
  purgeExpiredLocked(now_());
  while (!items_.empty() && storedBytes_ + uploadBytes_ + n > kMaxHeldBytes) dropOldestLocked();
  if (storedBytes_ + uploadBytes_ + n > kMaxHeldBytes) return false;
  uploadBytes_ += n;
  return true;
}

UploadReservation::UploadReservation(UploadReservation&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

UploadReservation::~UploadReservation() {
  if (store_ == nullptr) return;
  std::lock_guard lock(store_->mu_);
  store_->uploadBytes_ -= bytes_;
  --store_->uploads_;
}

bool UploadReservation::grow(std::size_t n) {
  std::lock_guard lock(store_->mu_);
  if (!store_->growUploadLocked(n)) return false;
  bytes_ += n;
  return true;
}

Result<std::string> LocalImportStore::put(LocalImport file) {
  // The token is made before the lock: the random source may take its time.
  auto token = makeToken_(kTokenBytes);
  if (!token) return fail(Error::wrap("local import token: ", token.error()));

  std::lock_guard lock(mu_);
  const auto now = now_();
  purgeExpiredLocked(now);
  if (items_.size() > kCapacity - 1) dropOldestLocked();
  file.expiresAt = now + kLifetime;
  storedBytes_ += file.data.size();
  items_.insert_or_assign(*token, std::move(file));
  expiries_.insert(std::chrono::steady_clock::now() + kLifetime);
  changed_.notify_all();
  return *token;
}

std::optional<LocalImport> LocalImportStore::take(const std::string& token) {
  std::lock_guard lock(mu_);
  std::optional<LocalImport> found;
  if (auto it = items_.find(token); it != items_.end()) {
    storedBytes_ -= it->second.data.size();
    found = std::move(it->second);
    items_.erase(it);
  }
  const auto now = now_();
  purgeExpiredLocked(now);
  if (!found || found->expiresAt <= now) return std::nullopt;
  return found;
}

void LocalImportStore::purgeExpiredLocked(std::chrono::system_clock::time_point now) {
  std::erase_if(items_, [this, now](const auto& item) {
    if (item.second.expiresAt > now) return false;
    storedBytes_ -= item.second.data.size();
    return true;
  });
}

void LocalImportStore::dropOldestLocked() {
  auto oldest = items_.begin();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->second.expiresAt < oldest->second.expiresAt) oldest = it;
  }
  storedBytes_ -= oldest->second.data.size();
  items_.erase(oldest);
}

}  // namespace dokel::localimport
