#pragma once

// Text that must not outlive its use, a PIN above all. The bytes live in one block that this
// object owns; every block it gives back (on clear, growth, destruction) is overwritten first,
// a move hands the block over whole, and there is no copy.

#include <cstddef>
#include <memory_resource>
#include <string_view>

namespace dokel {

class SecretString {
 public:
  SecretString() noexcept : SecretString(std::pmr::new_delete_resource()) {}
  // The memory resource lets a caller (a test) see every block before it is given back.
  explicit SecretString(std::pmr::memory_resource* memory) noexcept : memory_(memory) {}

  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString() { release(); }

  // Replaces the text with a copy of text; wiping the source is the caller's business.
  void assign(std::string_view text);
  // Growing past the block moves the bytes into a larger one and wipes the old block.
  void append(std::string_view bytes);
  // Makes room for n bytes in all, the same way.
  void reserve(std::size_t n);
  // Wipes the text; the block stays for what comes next.
  void clear() noexcept;

  // What a login takes; valid until the next change.
  std::string_view view() const noexcept { return {data_, size_}; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  // Wipes and frees the block.
  void release() noexcept;

  std::pmr::memory_resource* memory_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace dokel
