#pragma once

#include <chrono>
#include <functional>

namespace dokel::app {

// Runs stop on a thread of its own and waits for it at most limit. True when it finished in
// time. Otherwise the thread is left to finish whenever it can (stop must own, by its captures,
// everything it uses) and false is returned, so that a component stuck in a call into a driver
// cannot hold the process's shutdown.
bool stopWithin(std::function<void()> stop, std::chrono::milliseconds limit);

// How many stops left behind by stopWithin are still running, with what they own.
int unfinishedStops();

}  // namespace dokel::app
