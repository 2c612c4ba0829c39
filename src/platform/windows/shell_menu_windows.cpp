// The right-click menu on Windows: Explorer hides a verb whose key holds the value
// "LegacyDisable", and leaves the file type out of the Open-with list when its key holds
// "NoOpenWith". Hidden means the value exists as an empty REG_SZ string; shown means it does not
// exist. The installer creates the keys; the helper only sets and deletes the values.
#include <windows.h>

#include <string>

#include "platform/shell_menu.h"

namespace dokel::platform {
namespace {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string systemMessage(LONG code) {
  char* text = nullptr;
  DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message =
      n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

// An open registry key, closed when it goes.
class RegistryKey {
 public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { ::RegCloseKey(key_); }
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

}  // namespace

const std::vector<ShellMenuEntry>& shellMenuEntries() {
  static const std::vector<ShellMenuEntry> entries = {
      {"Software\\Classes\\SystemFileAssociations\\.dokel\\shell\\NuvariDokel.Open",
       "LegacyDisable"},
      {"Software\\Classes\\SystemFileAssociations\\.dokel\\shell\\NuvariDokel.Sign",
       "LegacyDisable"},
      {"Software\\Classes\\SystemFileAssociations\\.dokel\\shell\\NuvariDokel.Verify",
       "LegacyDisable"},
      {"Software\\Classes\\NuvariDokel.Dokel", "NoOpenWith"},
  };
  return entries;
}

Status setShellEntryVisible(const ShellMenuEntry& entry, bool visible, const Environment&) {
  HKEY opened = nullptr;
  LONG rc =
      ::RegOpenKeyExW(HKEY_CURRENT_USER, widen(entry.location).c_str(), 0, KEY_SET_VALUE, &opened);
  // The installer registered nothing here: nothing to switch, and the key is never created.
  if (rc == ERROR_FILE_NOT_FOUND) return {};
  if (rc != ERROR_SUCCESS) {
    return fail("open HKCU\\" + entry.location + ": " + systemMessage(rc));
  }
  RegistryKey key(opened);
  const std::wstring name = widen(entry.name);
  if (visible) {
    rc = ::RegDeleteValueW(key.get(), name.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
      return fail("delete HKCU\\" + entry.location + "\\" + entry.name + ": " + systemMessage(rc));
    }
    return {};
  }
  const wchar_t empty[] = L"";
  rc = ::RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(empty),
                        sizeof empty);
  if (rc != ERROR_SUCCESS) {
    return fail("set HKCU\\" + entry.location + "\\" + entry.name + ": " + systemMessage(rc));
  }
  return {};
}

}  // namespace dokel::platform
