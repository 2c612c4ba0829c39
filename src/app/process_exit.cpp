#include "app/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace dokel::app {

void exitProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace dokel::app
