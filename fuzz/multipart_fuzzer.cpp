// A multipart/form-data body as the inspection endpoint receives it. The input's first line is
// the Content-Type header, the rest is the body, delivered in uneven pieces. The memory budget
// is small so that parts also take the spool-file road, and the spool directory is private so
// that a temporary file left behind by any path is seen.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "chunked_source.h"
#include "http/multipart_reader.h"
#include "invariant.h"
#include "scratch_dir.h"

using namespace dokel;
using dokel::fuzz::check;

namespace {

bool spoolDirEmpty() {
  return std::filesystem::is_empty(fuzz::scratchDir());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = input.find('\n');
  if (lineEnd == std::string_view::npos) return 0;
  const std::string_view contentType = input.substr(0, lineEnd);
  const std::string_view body = input.substr(lineEnd + 1);

  http::MultipartOptions options;
  options.memoryBudget = 64;
  options.spoolDir = fuzz::scratchDir();
  options.maxParts = 16;
  options.maxFileBytes = {{"sign", 512}};
  {
    auto form = http::readMultipartForm(contentType, fuzz::ChunkedSource(body), options);
    if (form) {
      for (const http::FormFile& file : form->files()) {
        auto bytes = file.readAll();
        check(bytes.has_value(), "a kept part can be read back");
        check(bytes->size() == file.size(), "a part reads back at its size");
        check(bytes->size() <= body.size(), "a part is no larger than the body");
        check(form->file(file.fieldName()) != nullptr, "a kept part is found by its name");
      }
    }
  }
  check(spoolDirEmpty(), "no spool file outlives its form");
  return 0;
}
