#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "platform/random.h"
#include "platform/temp_file.h"

namespace dokel::platform {
namespace {

// The system's text for an error code, in UTF-8.
std::string systemText(DWORD err) {
  wchar_t* wide = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  std::string text;
  if (length > 0) {
    int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    text.resize(static_cast<std::size_t>(bytes));
    ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), bytes, nullptr,
                          nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (wide != nullptr) ::LocalFree(wide);
  if (text.empty()) text = "error " + std::to_string(err);
  return text;
}

HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Offset -1 in both halves makes WriteFile append.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

Result<TempFile> TempFile::create(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path base = dir.empty() ? std::filesystem::temp_directory_path(ec) : dir;
  if (ec) return fail("temporary directory: " + ec.message());
  // Windows has no unnamed files: the file gets a random name, admits no second opener while it
  // exists (share mode 0) and is deleted by the system when its last handle closes, also when
  // the process is killed.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto suffix = randomHex(12);
    if (!suffix) return failWrap("temporary file name: ", suffix.error());
    const std::filesystem::path path = base / ("dokel-upload-" + *suffix + ".tmp");
    HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_FILE_EXISTS) continue;
      return fail("create a temporary file in " + base.string() + ": " + systemText(err));
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      ::CloseHandle(handle);
      return fail("create a temporary file in " + base.string() + ": no descriptor");
    }
    return TempFile(fd);
  }
  return fail("create a temporary file in " + base.string() + ": no free name");
}

TempFile::TempFile(TempFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TempFile::~TempFile() {
  close();
}

void TempFile::close() noexcept {
  if (fd_ >= 0) ::_close(fd_);  // closes the handle too, which deletes the file
  fd_ = -1;
}

Status TempFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD ask = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    OVERLAPPED end = at(~std::uint64_t{0});
    DWORD written = 0;
    if (!::WriteFile(handleOf(fd_), bytes.data(), ask, &written, &end) || written == 0) {
      return fail("write temporary file: " + systemText(::GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Result<std::size_t> TempFile::readAt(std::uint64_t offset, char* buf, std::size_t n) const {
  const DWORD ask = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  OVERLAPPED from = at(offset);
  DWORD got = 0;
  if (!::ReadFile(handleOf(fd_), buf, ask, &got, &from)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail("read temporary file: " + systemText(err));
  }
  return static_cast<std::size_t>(got);
}

}  // namespace dokel::platform
