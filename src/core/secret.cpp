#include "core/secret.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace dokel {
namespace {

// Big enough for any usual PIN, so that reading one rarely needs a second block.
constexpr std::size_t kMinBlock = 32;

}  // namespace

SecretString::SecretString(SecretString&& other) noexcept
    : memory_(other.memory_),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    release();
    // The block goes back to the resource it came from.
    memory_ = other.memory_;
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretString::assign(std::string_view text) {
  clear();
  append(text);
}

void SecretString::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) {
    reserve(std::max(size_ + bytes.size(), capacity_ * 2));
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretString::reserve(std::size_t n) {
  if (n <= capacity_) return;
  const std::size_t capacity = std::max(n, kMinBlock);
  auto* block = static_cast<char*>(memory_->allocate(capacity, 1));
  const std::size_t size = size_;
  if (size > 0) std::memcpy(block, data_, size);
  release();  // wipes the old block: no copy of the text stays behind in freed memory
  data_ = block;
  size_ = size;
  capacity_ = capacity;
}

void SecretString::clear() noexcept {
  if (data_ != nullptr) OPENSSL_cleanse(data_, capacity_);
  size_ = 0;
}

void SecretString::release() noexcept {
  if (data_ == nullptr) return;
  OPENSSL_cleanse(data_, capacity_);
  memory_->deallocate(data_, capacity_, 1);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace dokel
