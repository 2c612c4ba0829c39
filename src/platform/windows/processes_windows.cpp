#include <windows.h>

#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/windows/wide_text.h"
#include "platform/windows_commands.h"

namespace dokel::platform {
namespace {

// Closes a handle on every path.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h = nullptr) : h_(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  HANDLE get() const { return h_; }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

Error startError(const std::string& program, DWORD err) {
  return Error("start " + program + ": " + windows::systemErrorText(err));
}

bool hasDirectory(const std::string& program) {
  return program.find_first_of("\\/:") != std::string::npos;
}

// CreateProcessW may write into the command line, so it gets its own buffer.
std::wstring commandLineOf(const std::vector<std::string>& argv) {
  return windows::widen(windowsCommandLine(argv));
}

}  // namespace

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring commandLine = commandLineOf(argv);
  std::wstring application = windows::widen(program);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  // A full path is started as given; a bare name is looked up the way a command line is (the
  // application name alone would only be tried in the current directory).
  if (!::CreateProcessW(hasDirectory(program) ? application.c_str() : nullptr, commandLine.data(),
                        nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) {
    return fail(startError(program, ::GetLastError()));
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

CommandOutcome runCommand(const std::vector<std::string>& argv) {
  CommandOutcome outcome;
  if (argv.empty()) {
    outcome.status = fail("run: no program");
    return outcome;
  }
  const std::string& program = argv.front();
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    outcome.status = fail(startError(program, ::GetLastError()));
    return outcome;
  }
  OwnedHandle reader(readEnd);
  OwnedHandle writer(writeEnd);
  // Only the write end goes to the child.
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  std::wstring commandLine = commandLineOf(argv);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  // A full path is started as given; a bare name is looked up the way the command line would.
  std::wstring application = windows::widen(program);
  if (!::CreateProcessW(hasDirectory(program) ? application.c_str() : nullptr, commandLine.data(),
                        nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &si, &pi)) {
    outcome.status = fail(startError(program, ::GetLastError()));
    return outcome;
  }
  OwnedHandle process(pi.hProcess);
  ::CloseHandle(pi.hThread);
  writer.reset();  // the child holds the only write end now: the pipe ends when it does

  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(reader.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
    outcome.output.append(buf, n);
  }
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    outcome.status = fail("wait " + program + ": " + windows::systemErrorText(::GetLastError()));
  } else {
    outcome.exitCode = static_cast<long>(code);
    if (code != 0) outcome.status = fail("exit status " + std::to_string(code));
  }
  return outcome;
}

}  // namespace dokel::platform
