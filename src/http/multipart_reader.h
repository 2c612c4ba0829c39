#pragma once

// A streaming reader of multipart/form-data request bodies. Only file parts (parts whose
// Content-Disposition names a file) are kept. File parts live in memory while the form's memory
// budget lasts; a part that would exceed it is spooled to a temporary file that has no name in
// the directory (only the open descriptor reaches it), so its bytes go with the form, or with the
// process however it ends. The reader is strict: CRLF line ends, well-formed part headers, a
// boundary of RFC 2046 characters, and a closing delimiter before the body ends.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/request_context.h"

namespace dokel::http {

inline constexpr std::uint64_t kMultipartMemoryBudget = 32ull << 20;  // 33,554,432 bytes

struct MultipartOptions {
  // Bytes of file parts held in memory, over all parts of the form.
  std::uint64_t memoryBudget = kMultipartMemoryBudget;
  // Where larger parts are spooled; empty: the system's temporary directory.
  std::filesystem::path spoolDir;
  // Field names to keep; empty: every file part. Parts not kept are read and dropped.
  std::vector<std::string> fields;
  // More parts than this make the form unreadable.
  std::size_t maxParts = 1000;
  // Largest size of the kept file part of a field; a larger one fails the form with a
  // FilePartTooLarge payload as soon as it is seen. Fields not listed have no limit of their own.
  std::map<std::string, std::uint64_t, std::less<>> maxFileBytes;
};

// Payload of the error of a form whose file part exceeds its field's limit.
struct FilePartTooLarge {
  std::string field;
};

namespace detail {
class SpoolFile;
}

// One file part of a form.
class FormFile {
 public:
  const std::string& fieldName() const { return fieldName_; }
  const std::string& fileName() const { return fileName_; }
  std::uint64_t size() const { return size_; }
  bool spooled() const { return spool_ != nullptr; }
  // The open temporary file of a spooled part, readable from offset 0 to size(); -1 when the part
  // is in memory. It stays the form's: the caller neither closes it nor relies on its offset.
  int spoolDescriptor() const;
  // The contents of a part held in memory; empty when the part is spooled.
  std::string_view memoryContents() const { return memory_; }
  // The whole contents.
  Result<std::string> readAll() const;

 private:
  friend class MultipartFormBuilder;
  std::string fieldName_;
  std::string fileName_;
  std::uint64_t size_ = 0;
  std::string memory_;
  std::shared_ptr<detail::SpoolFile> spool_;
};

// The file parts of one request; their temporary files go with it.
class MultipartForm {
 public:
  // The first file part sent under field; nullptr when there is none.
  const FormFile* file(std::string_view field) const;
  const std::vector<FormFile>& files() const { return files_; }

 private:
  friend class MultipartFormBuilder;
  std::vector<FormFile> files_;
};

// Pulls up to n bytes of the body into buf; 0 at its end.
using BodyPull = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

Result<MultipartForm> readMultipartForm(std::string_view contentType, const BodyPull& pull,
                                        const MultipartOptions& options = {});
// The request's Content-Type and body.
Result<MultipartForm> readMultipartForm(RequestContext& ctx, const MultipartOptions& options = {});

}  // namespace dokel::http
