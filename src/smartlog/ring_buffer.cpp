#include <algorithm>

#include "smartlog/smartlog.h"

namespace dokel::smartlog {

RingBuffer::RingBuffer(std::size_t size)
    : entries_(std::make_unique<Entry[]>(std::max<std::size_t>(size, 1))),
      size_(std::max<std::size_t>(size, 1)) {}

void RingBuffer::append(const Entry& entry) {
  std::lock_guard lock(mu_);
  entries_[head_] = entry;  // copy-assignment reuses the slot's storage where it can
  head_ = (head_ + 1) % size_;
  if (head_ == 0) full_ = true;
}

std::vector<Entry> RingBuffer::recent() const {
  std::lock_guard lock(mu_);
  std::vector<Entry> out;
  if (full_) {
    out.reserve(size_);
    for (std::size_t i = head_; i < size_; ++i) out.push_back(entries_[i]);
  } else {
    out.reserve(head_);
  }
  for (std::size_t i = 0; i < head_; ++i) out.push_back(entries_[i]);
  return out;
}

}  // namespace dokel::smartlog
