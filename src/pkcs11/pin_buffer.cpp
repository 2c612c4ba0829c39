#include "pkcs11/pin_buffer.h"

#include <openssl/crypto.h>

#include <utility>

namespace dokel::pkcs11 {

void wipeSecret(std::string& text) {
  // capacity() excludes the terminating byte; the short-string buffer is included as well.
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

PinBuffer PinBuffer::take(std::string& source) {
  PinBuffer buffer;
  buffer.pin_.reserve(source.size());
  buffer.pin_.append(source);
  wipeSecret(source);
  return buffer;
}

PinBuffer::PinBuffer(PinBuffer&& other) noexcept {
  // Moving a short string copies its bytes: copy explicitly and wipe the source instead.
  pin_.reserve(other.pin_.size());
  pin_.append(other.pin_);
  other.wipe();
}

PinBuffer& PinBuffer::operator=(PinBuffer&& other) noexcept {
  if (this != &other) {
    wipe();
    pin_.reserve(other.pin_.size());
    pin_.append(other.pin_);
    other.wipe();
  }
  return *this;
}

void PinBuffer::wipe() {
  wipeSecret(pin_);
}

}  // namespace dokel::pkcs11
