#pragma once

// A short task on a thread of its own that nobody waits for.

#include <functional>

namespace dokel {

// Runs body on a new detached thread. Nothing escapes it: an exception thrown by body ends the
// task quietly (body logs what it must itself), and when no thread can be made body does not run.
void startDetachedTask(std::function<void()> body) noexcept;

}  // namespace dokel
