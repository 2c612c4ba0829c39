#pragma once

// The one buffer a PIN lives in on its way to the card. It is wiped when it goes away, and the
// text it was taken from is wiped at once, so no second copy stays behind in memory.

#include <string>
#include <string_view>

namespace dokel::pkcs11 {

class PinBuffer {
 public:
  PinBuffer() = default;
  // Takes the PIN out of source (a parsed request member, say) and wipes source.
  static PinBuffer take(std::string& source);

  PinBuffer(PinBuffer&& other) noexcept;
  PinBuffer& operator=(PinBuffer&& other) noexcept;
  PinBuffer(const PinBuffer&) = delete;
  PinBuffer& operator=(const PinBuffer&) = delete;
  ~PinBuffer() { wipe(); }

  // What OpenTokenSession takes; valid while the buffer lives.
  std::string_view view() const { return pin_; }
  bool empty() const { return pin_.empty(); }
  void wipe();

 private:
  std::string pin_;
};

// Overwrites every byte of text's storage (its capacity, not just its length) and empties it.
void wipeSecret(std::string& text);

}  // namespace dokel::pkcs11
