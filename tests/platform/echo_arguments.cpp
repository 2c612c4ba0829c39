// A child for the command-line test: prints each argument it reads, hex-encoded and bracketed,
// one per line, so that the parent sees the exact bytes (an empty argument included).
#include <cstdio>

#include "core/hex.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
  for (const std::string& arg : dokel::platform::commandLineArguments(argc, argv)) {
    std::printf("[%s]\n", dokel::hexEncode(arg).c_str());
  }
  return 0;
}
