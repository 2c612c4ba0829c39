#include "localimport/local_import_store.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/utf8_path.h"
#include "platform/private_dir.h"
#include "platform/random.h"

namespace dokel::localimport {

bool isAllowedIntent(std::string_view intent) {
  return intent == "open" || intent == "sign" || intent == "verify";
}

LocalImportStore::LocalImportStore(Clock now, TokenSource makeToken, StoreLimits limits)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      makeToken_(makeToken ? std::move(makeToken)
                           : TokenSource([](std::size_t n) { return platform::randomHex(n); })),
      limits_(std::move(limits)),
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
  // The bodies on disk close (and go) first; then their directory is empty.
  items_.clear();
  if (ownSpillDir_) {
    std::error_code ignored;
    std::filesystem::remove(pathFromUtf8(limits_.spillDir), ignored);
  }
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

std::size_t LocalImportStore::spilledBytes() {
  std::lock_guard lock(mu_);
  return spilledBytes_;
}

std::optional<UploadReservation> LocalImportStore::beginUpload() {
  std::lock_guard lock(mu_);
  if (uploads_ >= kMaxConcurrentUploads) return std::nullopt;
  ++uploads_;
  return UploadReservation(this);
}

bool LocalImportStore::growUploadLocked(std::size_t n) {
  if (storedBytes_ + uploadBytes_ + n > limits_.memoryBytes) {
    // Memory is full: expired files go, and the bodies of the others move to disk. A file not
    // yet fetched is never dropped for room; past the disk bound the upload is refused instead.
    purgeExpiredLocked(now_());
    if (!spillUntilFitsLocked(n)) return false;
  }
  uploadBytes_ += n;
  return true;
}

bool LocalImportStore::spillUntilFitsLocked(std::size_t n) {
  while (storedBytes_ + uploadBytes_ + n > limits_.memoryBytes) {
    Item* first = nullptr;
    for (auto& [token, item] : items_) {
      if (item.spilled || item.size == 0) continue;
      if (first == nullptr || item.file.expiresAt < first->file.expiresAt) first = &item;
    }
    if (first == nullptr || !spillLocked(*first)) return false;
  }
  return true;
}

Status LocalImportStore::spillLocked(Item& item) {
  if (spilledBytes_ + item.size > limits_.diskBytes)
    return fail("local import: disk bound reached");
  if (limits_.spillDir.empty()) {
    auto dir = platform::makePrivateTempDir(platform::systemTempDir(), "nuvaridokel-import-");
    if (!dir) return fail(dir.error());
    limits_.spillDir = std::move(*dir);
    ownSpillDir_ = true;
  }
  // An unnamed file: nobody else can open it, and it is gone when closed or when the process ends.
  auto body = platform::TempFile::create(pathFromUtf8(limits_.spillDir));
  if (!body) return fail(body.error());
  if (auto written = body->write(item.file.data); !written) return written;
  item.spilled = std::move(*body);
  std::string().swap(item.file.data);  // gives the memory back
  storedBytes_ -= item.size;
  spilledBytes_ += item.size;
  return {};
}

void LocalImportStore::forgetLocked(const Item& item) {
  (item.spilled ? spilledBytes_ : storedBytes_) -= item.size;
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
  const std::size_t size = file.data.size();
  storedBytes_ += size;
  items_.insert_or_assign(*token, Item{std::move(file), std::nullopt, size});
  expiries_.insert(std::chrono::steady_clock::now() + kLifetime);
  changed_.notify_all();
  return *token;
}

std::optional<LocalImport> LocalImportStore::take(const std::string& token) {
  std::optional<Item> found;
  {
    std::lock_guard lock(mu_);
    if (auto it = items_.find(token); it != items_.end()) {
      forgetLocked(it->second);
      found = std::move(it->second);
      items_.erase(it);
    }
    const auto now = now_();
    purgeExpiredLocked(now);
    if (!found || found->file.expiresAt <= now) return std::nullopt;
  }
  if (found->spilled) {
    // Read back outside the lock; the token is already spent, so nobody else waits for it.
    std::string data(found->size, '\0');
    std::size_t done = 0;
    while (done < data.size()) {
      auto n = found->spilled->readAt(done, data.data() + done, data.size() - done);
      if (!n || *n == 0) return std::nullopt;
      done += *n;
    }
    found->file.data = std::move(data);
  }
  return std::move(found->file);
}

void LocalImportStore::purgeExpiredLocked(std::chrono::system_clock::time_point now) {
  std::erase_if(items_, [this, now](const auto& entry) {
    if (entry.second.file.expiresAt > now) return false;
    forgetLocked(entry.second);
    return true;
  });
}

void LocalImportStore::dropOldestLocked() {
  auto oldest = items_.begin();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->second.file.expiresAt < oldest->second.file.expiresAt) oldest = it;
  }
  forgetLocked(oldest->second);
  items_.erase(oldest);
}

}  // namespace dokel::localimport
