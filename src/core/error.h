#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace dokel {

// An error value: a text, an optional typed payload (for example a ApiError)
// and an optional cause. The text of a wrapping error already contains the text of its cause
// (as "prefix: " + cause), so text() is what a user or a log line sees; the cause stays
// reachable so that callers can look for a payload anywhere in the chain.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, Error cause)
      : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // An error that carries a typed payload, for example a ApiError.
  template <class T>
  static Error withPayload(std::string text, T payload) {
    Error e(std::move(text));
    e.payload_ = std::move(payload);
    return e;
  }
  template <class T>
  static Error withPayload(std::string text, T payload, Error cause) {
    Error e(std::move(text), std::move(cause));
    e.payload_ = std::move(payload);
    return e;
  }

  // prefix + inner.text(), keeping inner as the cause: wrap("add signer: ", err).
  static Error wrap(std::string_view prefix, Error inner) {
    std::string text(prefix);
    text += inner.text();
    return Error(std::move(text), std::move(inner));
  }

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  bool hasPayload() const { return payload_.has_value(); }

  // The nearest payload of type T in this error or any of its causes.
  template <class T>
  const T* find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (const T* p = std::any_cast<T>(&e->payload_)) return p;
    }
    return nullptr;
  }
  template <class T>
  bool has() const {
    return find<T>() != nullptr;
  }

 private:
  std::string text_;
  std::any payload_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected(std::move(e));
}
inline std::unexpected<Error> failWrap(std::string_view prefix, Error inner) {
  return std::unexpected(Error::wrap(prefix, std::move(inner)));
}

}  // namespace dokel
