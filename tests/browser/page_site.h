#pragma once

// The web site a test's browser opens: one page at "/", and whatever the page posts back kept by
// path, for the test to wait for.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "http/server.h"

namespace dokel::testing {

class PageSite {
 public:
  // The page served at "/" from now on (a test learns the helper's port after the site runs).
  void setHtml(std::string html);
  // GET "/" answers the page; a POST anywhere is kept and answered 204; anything else is 404.
  http::Handler handler();
  // The body posted at path, once it has arrived; nullopt when it did not within limit.
  std::optional<std::string> waitFor(const std::string& path, std::chrono::seconds limit);

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::map<std::string, std::string> posted_;
  std::string html_;
};

}  // namespace dokel::testing
