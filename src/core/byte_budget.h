#pragma once

// A number of bytes that several holders draw on at once, so that what they hold together stays
// within a bound whatever the concurrency. A holder's share grows as it takes memory and goes
// back to the budget when the share goes.

#include <atomic>
#include <cstdint>

namespace dokel {

class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  class Share {
   public:
    Share() = default;
    explicit Share(ByteBudget& budget) : budget_(&budget) {}
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { release(); }

    // Takes n more bytes; false (and nothing taken) when the budget cannot spare them.
    bool grow(std::uint64_t n);
    // Gives every byte of the share back.
    void release();
    std::uint64_t bytes() const { return bytes_; }

   private:
    ByteBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  std::uint64_t held() const { return held_; }
  std::uint64_t limit() const { return limit_; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> held_{0};
};

}  // namespace dokel
