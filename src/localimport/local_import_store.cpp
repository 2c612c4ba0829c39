#include "localimport/local_import_store.h"

#include <utility>

#include "platform/random.h"

namespace dokel::localimport {

bool isAllowedIntent(std::string_view intent) {
  return intent == "open" || intent == "sign" || intent == "verify";
}

LocalImportStore::LocalImportStore(Clock now, TokenSource makeToken)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      makeToken_(makeToken ? std::move(makeToken)
                           : TokenSource([](std::size_t n) { return platform::randomHex(n); })) {}

Result<std::string> LocalImportStore::put(LocalImport file) {
  // The token is made before the lock: the random source may take its time.
  auto token = makeToken_(kTokenBytes);
  if (!token) return fail(Error::wrap("local import token: ", token.error()));

  std::lock_guard lock(mu_);
  const auto now = now_();
  purgeExpiredLocked(now);
  if (items_.size() > kCapacity - 1) items_.erase(oldestLocked());
  file.expiresAt = now + kLifetime;
  items_.insert_or_assign(*token, std::move(file));
  return *token;
}

std::optional<LocalImport> LocalImportStore::take(const std::string& token) {
  std::lock_guard lock(mu_);
  std::optional<LocalImport> found;
  if (auto it = items_.find(token); it != items_.end()) {
    found = std::move(it->second);
    items_.erase(it);
  }
  const auto now = now_();
  purgeExpiredLocked(now);
  if (!found || found->expiresAt <= now) return std::nullopt;
  return found;
}

void LocalImportStore::purgeExpiredLocked(std::chrono::system_clock::time_point now) {
  std::erase_if(items_, [now](const auto& item) { return item.second.expiresAt <= now; });
}

LocalImportStore::Items::iterator LocalImportStore::oldestLocked() {
  auto oldest = items_.begin();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->second.expiresAt < oldest->second.expiresAt) oldest = it;
  }
  return oldest;
}

}  // namespace dokel::localimport
