#include "smartlog/exception_log.h"

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>

#include "smartlog/smartlog.h"

namespace dokel::smartlog {
namespace {

std::string describe(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::system_error& e) {
    return std::string("system_error: ") + e.what();
  } catch (const std::logic_error& e) {
    // length_error, out_of_range, invalid_argument: fixed texts of the library that threw.
    return std::string(typeid(e).name()) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("exception of type ") + typeid(e).name();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void logException(std::string_view category, std::string_view userMessage,
                  std::initializer_list<std::string_view> context,
                  std::exception_ptr exception) noexcept {
  try {
    std::string technical;
    for (std::string_view piece : context) technical += piece;
    if (!technical.empty()) technical += ' ';
    technical += "err=" + describe(exception);
    error(category, userMessage, technical);
  } catch (...) {
    // Out of memory while logging: nothing more can be done here.
  }
}

}  // namespace dokel::smartlog
