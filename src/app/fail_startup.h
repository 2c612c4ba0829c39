#pragma once

namespace dokel::app {

// Ends a failed start with exit code 1. Never returns. (With a file handed over from the
// Explorer menu pending, it first tells the user that the helper could not start.)
[[noreturn]] void failStartup();

}  // namespace dokel::app
