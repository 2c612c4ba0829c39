#include <windows.h>

#include <string>

#include "platform/private_dir.h"
#include "platform/random.h"
#include "platform/windows/wide_text.h"

namespace dokel::platform {
namespace {

Error osError(std::string_view op, const std::string& path, DWORD err) {
  return Error(std::string(op) + " " + path + ": " + windows::systemErrorText(err));
}

}  // namespace

// The user's own temporary folder (under the profile), which other users cannot enter.
std::string systemTempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::string dir = windows::narrow(std::wstring_view(buf, n));
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

Result<std::string> makePrivateTempDir(const std::string& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto suffix = randomHex(8);
    if (!suffix) return fail(suffix.error());
    std::string path = parent;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += prefix;
    path += *suffix;
    // A new directory inherits the folder's access list: the user's temporary folder admits
    // only the user, the administrators and the system.
    if (::CreateDirectoryW(windows::widen(path).c_str(), nullptr)) return path;
    const DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return fail(osError("mkdir", path, err));
  }
  return fail("mkdir " + parent + ": no unique name found");
}

Status checkPrivateDir(const std::string& dir) {
  const DWORD attributes = ::GetFileAttributesW(windows::widen(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(osError("stat", dir, ::GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(dir + ": not a directory");
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail(dir + ": is a link");
  return {};
}

Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  (void)mode;  // Windows files take the folder's access list
  // CREATE_NEW fails on anything already there, a link included; a link is never opened.
  HANDLE h = ::CreateFileW(windows::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(osError("create", path, ::GetLastError()));
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return fail(osError("write", path, err));
    }
    bytes.remove_prefix(written);
  }
  if (!::CloseHandle(h)) return fail(osError("close", path, ::GetLastError()));
  return {};
}

Status removeFile(const std::string& path) {
  if (!::DeleteFileW(windows::widen(path).c_str())) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
      return fail(osError("remove", path, err));
    }
  }
  return {};
}

}  // namespace dokel::platform
