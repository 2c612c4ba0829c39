#pragma once

namespace dokel::app {

// Ends the process at once with the exit code, from any thread: no destructors and no exit
// handlers run (other tasks may still be using process-wide objects). Standard streams are
// flushed first; log lines are already written through.
[[noreturn]] void exitProcess(int code);

}  // namespace dokel::app
