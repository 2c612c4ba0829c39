#pragma once

#include <exception>
#include <initializer_list>
#include <string_view>

namespace dokel::smartlog {

// Logs an exception caught where none may pass (a thread's or a task's outermost frame, a C
// callback, a handler call) at level "error": userMessage, then the technical detail made of
// the context pieces joined as they are, " err=" and what the exception was. Messages of the
// standard library's own exceptions are kept; the message of any other exception may quote the
// input that caused it, so only its type is told. Never throws, and its arguments need no
// allocation, so it is safe inside a catch block.
void logException(std::string_view category, std::string_view userMessage,
                  std::initializer_list<std::string_view> context,
                  std::exception_ptr exception) noexcept;

}  // namespace dokel::smartlog
