#include "smartlog/rotating_file_writer.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "core/time_format.h"
#include "core/utf8_path.h"

namespace dokel::smartlog {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kLogFileMode = 0600;

// "YYYY-MM-DDTHH-MM-SS.mmm" as written by formatUtcMillisForFileName.
std::optional<Clock::time_point> parseBackupStamp(std::string_view s) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  if (s.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(s[i])) != 0;
    if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  return utcTimePoint(num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)) +
         std::chrono::milliseconds(num(20, 3));
}

}  // namespace

RotatingFileWriter::RotatingFileWriter(std::string path, std::uint64_t maxBytes, NowFn now)
    : path_(std::move(path)),
      maxBytes_(maxBytes),
      now_(now ? std::move(now) : NowFn([] { return Clock::now(); })) {}

void RotatingFileWriter::write(std::string_view bytes) {
  (void)writeChecked(bytes);
}

void RotatingFileWriter::close() {
  std::lock_guard lock(mu_);
  file_.close();
}

Status RotatingFileWriter::writeChecked(std::string_view bytes) {
  std::lock_guard lock(mu_);
  const std::uint64_t incoming = bytes.size();
  if (incoming > maxBytes_) {
    return fail("write length " + std::to_string(incoming) + " exceeds maximum file size " +
                std::to_string(maxBytes_));
  }
  if (!file_.isOpen()) {
    if (auto st = openExistingOrNewLocked(incoming); !st) return st;
  } else if (size_ + incoming > maxBytes_) {
    if (auto st = rotateLocked(); !st) return st;
  }
  auto st = file_.write(bytes);
  // A failed write may still have written part of the bytes; the true size is re-read at the
  // next open.
  if (!st) {
    file_.close();
    return st;
  }
  size_ += incoming;
  return {};
}

std::string RotatingFileWriter::backupPath(Clock::time_point t) const {
  const fs::path p = pathFromUtf8(path_);
  std::string name =
      utf8FromPath(p.stem()) + "-" + formatUtcMillisForFileName(t) + utf8FromPath(p.extension());
  return utf8FromPath(p.parent_path() / pathFromUtf8(name));
}

Status RotatingFileWriter::openExistingOrNewLocked(std::uint64_t incoming) {
  pruneBackupsLocked();
  std::error_code ec;
  auto existing = fs::file_size(pathFromUtf8(path_), ec);
  if (!ec && existing + incoming > maxBytes_) return rotateLocked();
  auto opened = platform::AppendFile::open(path_, kLogFileMode);
  if (!opened) return fail(opened.error());
  file_ = std::move(*opened);
  auto size = file_.size();
  if (!size) {
    file_.close();
    return fail(size.error());
  }
  size_ = *size;
  return {};
}

Status RotatingFileWriter::rotateLocked() {
  file_.close();
  if (platform::pathExists(path_)) {
    if (auto st = platform::renameReplacing(path_, backupPath(now_())); !st) return st;
  }
  auto opened = platform::AppendFile::open(path_, kLogFileMode);
  if (!opened) return fail(opened.error());
  file_ = std::move(*opened);
  size_ = 0;
  pruneBackupsLocked();
  return {};
}

// Best effort: a backup that cannot be listed or removed is left for the next rotation.
void RotatingFileWriter::pruneBackupsLocked() {
  const fs::path p = pathFromUtf8(path_);
  fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  const std::string prefix = utf8FromPath(p.stem()) + "-";
  const std::string ext = utf8FromPath(p.extension());

  struct Backup {
    fs::path path;
    Clock::time_point time;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = utf8FromPath(it->path().filename());
    if (name.size() <= prefix.size() + ext.size() || !name.starts_with(prefix) ||
        !name.ends_with(ext)) {
      continue;
    }
    std::string_view stamp(name);
    stamp = stamp.substr(prefix.size(), name.size() - prefix.size() - ext.size());
    if (auto t = parseBackupStamp(stamp)) backups.push_back({it->path(), *t});
  }

  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.time > b.time; });
  const Clock::time_point cutoff = now_() - kMaxAge;
  for (std::size_t i = 0; i < backups.size(); ++i) {
    if (i >= kMaxBackups || backups[i].time < cutoff) {
      std::error_code rmErr;
      fs::remove(backups[i].path, rmErr);
    }
  }
}

}  // namespace dokel::smartlog
