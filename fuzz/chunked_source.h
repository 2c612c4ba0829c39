#pragma once

// A byte source over a fuzzer's input that hands the bytes out in small, uneven pieces, the way
// a socket delivers a body: every refill boundary of a streaming reader gets exercised.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/error.h"

namespace dokel::fuzz {

// A callable usable as a ByteSource or a BodyPull: pieces of 1 to 64 bytes, sizes drawn from a
// generator seeded by the input's length, so that a given input always splits the same way.
class ChunkedSource {
 public:
  explicit ChunkedSource(std::string_view input)
      : state_(std::make_shared<State>(State{input, 0, 0x9E3779B97F4A7C15ull ^ input.size()})) {}

  Result<std::size_t> operator()(char* buf, std::size_t n) const {
    State& s = *state_;
    s.rng = s.rng * 6364136223846793005ull + 1442695040888963407ull;
    const std::size_t piece = 1 + static_cast<std::size_t>((s.rng >> 33) % 64);
    const std::size_t take = std::min({n, piece, s.input.size() - s.pos});
    if (take > 0) std::memcpy(buf, s.input.data() + s.pos, take);
    s.pos += take;
    return take;
  }

 private:
  struct State {
    std::string_view input;
    std::size_t pos;
    std::uint64_t rng;
  };
  // Shared so that the copies a std::function makes keep reading from one position.
  std::shared_ptr<State> state_;
};

}  // namespace dokel::fuzz
