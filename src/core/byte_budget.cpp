#include "core/byte_budget.h"

#include <utility>

namespace dokel {

ByteBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ByteBudget::Share& ByteBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool ByteBudget::Share::grow(std::uint64_t n) {
  if (budget_ == nullptr) return false;
  std::uint64_t held = budget_->held_.load();
  do {
    if (n > budget_->limit_ || held > budget_->limit_ - n) return false;
  } while (!budget_->held_.compare_exchange_weak(held, held + n));
  bytes_ += n;
  return true;
}

void ByteBudget::Share::release() {
  if (budget_ != nullptr && bytes_ > 0) budget_->held_ -= bytes_;
  bytes_ = 0;
}

}  // namespace dokel
