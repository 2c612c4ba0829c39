// Stands in for a program the helper starts (PowerShell): appends its whole command line, in
// UTF-8, as one line to the file named by DOKEL_RECORD_FILE, and exits with the status in
// DOKEL_RECORD_EXIT (0 when unset).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/wide_text.h"

int main() {
  const char* record = std::getenv("DOKEL_RECORD_FILE");
  if (record != nullptr) {
    std::string line = dokel::platform::windows::narrow(::GetCommandLineW());
    if (std::FILE* f = std::fopen(record, "ab")) {
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }
  const char* exitStatus = std::getenv("DOKEL_RECORD_EXIT");
  return exitStatus != nullptr ? std::atoi(exitStatus) : 0;
}
