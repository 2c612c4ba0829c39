// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
// clang-format on

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/socket_owner.h"
#include "platform/windows/wide_text.h"

namespace dokel::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The table's ports are in network order in the low 16 bits.
std::uint16_t tablePort(DWORD value) {
  return ntohs(static_cast<u_short>(value & 0xFFFF));
}

bool sameIpv4(DWORD networkOrder, const std::array<std::uint8_t, 4>& address) {
  return std::memcmp(&networkOrder, address.data(), 4) == 0;
}

bool sameMapped(const UCHAR bytes[16], const std::array<std::uint8_t, 4>& address) {
  static constexpr UCHAR kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(bytes, kMappedPrefix, 12) == 0 &&
         std::memcmp(bytes + 12, address.data(), 4) == 0;
}

// Fills buffer with the table of family; the table may grow between the two calls.
Result<std::vector<char>> tcpTable(ULONG family) {
  std::vector<char> buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                       family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (result == NO_ERROR) return buffer;
    if (result != ERROR_INSUFFICIENT_BUFFER) {
      return fail("GetExtendedTcpTable: " + windows::systemErrorText(result));
    }
    buffer.resize(size + 4096);
  }
  return fail("GetExtendedTcpTable: the table keeps growing");
}

// The process of the socket listening on local (its own address first, then the wildcard).
std::optional<DWORD> listenerProcess(const MIB_TCPTABLE_OWNER_PID& table,
                                     const TcpEndpointV4& local) {
  std::optional<DWORD> wildcard;
  for (DWORD i = 0; i < table.dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table.table[i];
    if (row.dwState != MIB_TCP_STATE_LISTEN || tablePort(row.dwLocalPort) != local.port ||
        row.dwOwningPid == 0) {
      continue;
    }
    if (sameIpv4(row.dwLocalAddr, local.address)) return row.dwOwningPid;
    if (row.dwLocalAddr == 0) wildcard = row.dwOwningPid;
  }
  return wildcard;
}

Result<std::optional<DWORD>> owningProcess(const TcpEndpointV4& local,
                                           const TcpEndpointV4& remote) {
  auto v4 = tcpTable(AF_INET);
  if (!v4) return fail(v4.error());
  if (v4->size() >= sizeof(MIB_TCPTABLE_OWNER_PID)) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      if (tablePort(row.dwLocalPort) == local.port && tablePort(row.dwRemotePort) == remote.port &&
          sameIpv4(row.dwLocalAddr, local.address) && sameIpv4(row.dwRemoteAddr, remote.address)) {
        // A connection its server has not accepted yet may be listed without a process (Wine
        // does so): it belongs to whoever listens on that address and port.
        if (row.dwOwningPid == 0) {
          if (auto listener = listenerProcess(*table, local)) return listener;
        }
        return std::optional<DWORD>(row.dwOwningPid);
      }
    }
  }
  auto v6 = tcpTable(AF_INET6);
  if (!v6) return fail(v6.error());
  if (v6->size() >= sizeof(MIB_TCP6TABLE_OWNER_PID)) {
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
      if (tablePort(row.dwLocalPort) == local.port && tablePort(row.dwRemotePort) == remote.port &&
          sameMapped(row.ucLocalAddr, local.address) &&
          sameMapped(row.ucRemoteAddr, remote.address)) {
        return std::optional<DWORD>(row.dwOwningPid);
      }
    }
  }
  return std::optional<DWORD>();
}

bool sameIpv6(const UCHAR bytes[16], const std::array<std::uint8_t, 16>& address) {
  return std::memcmp(bytes, address.data(), 16) == 0;
}

bool unspecifiedIpv6(const UCHAR bytes[16]) {
  static constexpr UCHAR kZero[16] = {};
  return std::memcmp(bytes, kZero, 16) == 0;
}

// The IPv6 connection with these ends, or the listener on local when no process is known for it.
Result<std::optional<DWORD>> owningProcess(const TcpEndpointV6& local,
                                           const TcpEndpointV6& remote) {
  auto v6 = tcpTable(AF_INET6);
  if (!v6) return fail(v6.error());
  if (v6->size() < sizeof(MIB_TCP6TABLE_OWNER_PID)) return std::optional<DWORD>();
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
  std::optional<DWORD> found;
  for (DWORD i = 0; i < table->dwNumEntries && !found; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    if (tablePort(row.dwLocalPort) == local.port && tablePort(row.dwRemotePort) == remote.port &&
        sameIpv6(row.ucLocalAddr, local.address) && sameIpv6(row.ucRemoteAddr, remote.address)) {
      found = row.dwOwningPid;
    }
  }
  if (found && *found == 0) {
    std::optional<DWORD> wildcard;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
      if (row.dwState != MIB_TCP_STATE_LISTEN || tablePort(row.dwLocalPort) != local.port ||
          row.dwOwningPid == 0) {
        continue;
      }
      if (sameIpv6(row.ucLocalAddr, local.address)) return std::optional<DWORD>(row.dwOwningPid);
      if (unspecifiedIpv6(row.ucLocalAddr)) wildcard = row.dwOwningPid;
    }
    if (wildcard) return wildcard;
  }
  return found;
}

// The user of a process's token, as a TOKEN_USER buffer.
Result<std::vector<char>> tokenUser(HANDLE process) {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) {
    return fail("OpenProcessToken: " + windows::systemErrorText(GetLastError()));
  }
  UniqueHandle token(rawToken);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return fail("GetTokenInformation: " + windows::systemErrorText(GetLastError()));
  std::vector<char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return fail("GetTokenInformation: " + windows::systemErrorText(GetLastError()));
  }
  return buffer;
}

std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::unique_ptr<void, LocalFreer> owned(text);
  return windows::narrow(text);
}

template <class Endpoint>
Result<SocketOwner> ownerOf(const Endpoint& local, const Endpoint& remote) {
  // Process 0 owns no socket but lingering ones; a row listed with it is one whose process the
  // system does not know yet (Wine learns it at the socket's first use, which the other side
  // starts at once): asked again a few times, briefly, before the lookup fails.
  Result<std::optional<DWORD>> pid = std::optional<DWORD>();
  for (int attempt = 0; attempt < 50; ++attempt) {
    pid = owningProcess(local, remote);
    if (!pid || !*pid || **pid != 0) break;
    Sleep(20);
  }
  if (!pid) return fail(pid.error());
  if (!*pid) return fail("tcp table: no such connection");
  if (**pid == 0) return fail("tcp table: the connection's process is not known");
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, **pid));
  if (!process) {
    return fail("OpenProcess " + std::to_string(**pid) + ": " +
                windows::systemErrorText(GetLastError()));
  }
  auto theirs = tokenUser(process.get());
  if (!theirs) return fail(theirs.error());
  auto ours = tokenUser(GetCurrentProcess());
  if (!ours) return fail(ours.error());
  PSID theirSid = reinterpret_cast<TOKEN_USER*>(theirs->data())->User.Sid;
  PSID ourSid = reinterpret_cast<TOKEN_USER*>(ours->data())->User.Sid;
  return SocketOwner{EqualSid(theirSid, ourSid) != FALSE, "sid=" + sidText(theirSid)};
}

}  // namespace

Result<SocketOwner> tcpSocketOwner(const TcpEndpointV4& local, const TcpEndpointV4& remote) {
  return ownerOf(local, remote);
}

Result<SocketOwner> tcpSocketOwner(const TcpEndpointV6& local, const TcpEndpointV6& remote) {
  return ownerOf(local, remote);
}

}  // namespace dokel::platform
