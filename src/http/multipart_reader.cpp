#include "http/multipart_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/ascii_case.h"
#include "http/media_type.h"
#include "platform/temp_file.h"

namespace dokel::http {

// ---------------------------------------------------------------------------------------------
// Temporary files

namespace detail {

// A spooled part's bytes, in a temporary file with no name in the directory.
class SpoolFile {
 public:
  static Result<std::shared_ptr<SpoolFile>> create(const std::filesystem::path& dir) {
    auto file = platform::TempFile::create(dir);
    if (!file) return std::unexpected(file.error());
    return std::make_shared<SpoolFile>(std::move(*file));
  }

  explicit SpoolFile(platform::TempFile file) : file_(std::move(file)) {}

  Status write(std::string_view bytes) { return file_.write(bytes); }

  Result<std::string> readAll(std::uint64_t size) const {
    std::string out(size, '\0');
    std::size_t done = 0;
    while (done < out.size()) {
      auto n = file_.readAt(done, out.data() + done, out.size() - done);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return fail("read temporary file: shorter than written");
      done += *n;
    }
    return out;
  }

  int descriptor() const { return file_.descriptor(); }

 private:
  platform::TempFile file_;
};

}  // namespace detail

int FormFile::spoolDescriptor() const {
  return spool_ ? spool_->descriptor() : -1;
}

Result<std::string> FormFile::readAll() const {
  if (spool_) return spool_->readAll(size_);
  return memory_;
}

const FormFile* MultipartForm::file(std::string_view field) const {
  for (const auto& f : files_) {
    if (f.fieldName() == field) return &f;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The body

class MultipartFormBuilder {
 public:
  MultipartFormBuilder(const BodyPull& pull, const std::string& boundary,
                       const MultipartOptions& options)
      : pull_(pull),
        options_(options),
        delimiter_("\r\n--" + boundary),
        // The body's first delimiter has no line break before it: pretend there was one.
        buf_("\r\n"),
        remainingMemory_(options.memoryBudget) {}

  Result<MultipartForm> run() {
    // Anything before the first delimiter is a preamble.
    if (auto st = streamUntilDelimiter([](std::string_view) { return Status{}; }); !st) {
      return std::unexpected(st.error());
    }
    std::size_t parts = 0;
    for (;;) {
      auto more = afterDelimiter();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::move(form_);
      if (++parts > options_.maxParts) return fail("multipart: too many parts");
      if (auto st = readPart(); !st) return std::unexpected(st.error());
    }
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  static constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
  static constexpr std::size_t kMaxPadding = 256;

  using Sink = std::function<Status(std::string_view)>;

  // Pulls more of the body into the buffer; false at the end of the body.
  Result<bool> fill() {
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    const std::size_t old = buf_.size();
    buf_.resize(old + kChunk);
    auto n = pull_(buf_.data() + old, kChunk);
    if (!n) {
      buf_.resize(old);
      return failWrap("read body: ", n.error());
    }
    buf_.resize(old + *n);
    return *n > 0;
  }

  Status needMore(std::string_view what) {
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return fail("multipart: unexpected end of body " + std::string(what));
    return {};
  }

  // Passes the bytes up to the next delimiter to sink and consumes the delimiter. A delimiter
  // is the boundary line's text followed by "-", white space or a line end; anything else
  // after it means the text is part of the data.
  Status streamUntilDelimiter(const Sink& sink) {
    const auto emit = [&](std::size_t end) -> Status {
      if (end > pos_) {
        auto st = sink(std::string_view(buf_).substr(pos_, end - pos_));
        pos_ = end;
        return st;
      }
      return {};
    };
    for (;;) {
      const std::size_t found = buf_.find(delimiter_, pos_);
      if (found != std::string::npos) {
        const std::size_t after = found + delimiter_.size();
        if (after < buf_.size()) {
          const char c = buf_[after];
          if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (auto st = emit(found); !st) return st;
            pos_ = after;
            return {};
          }
          if (auto st = emit(found + 1); !st) return st;
          continue;
        }
        if (auto st = emit(found); !st) return st;
      } else {
        // Keep a tail that may be the start of a delimiter.
        const std::size_t keep = std::min(buf_.size() - pos_, delimiter_.size() - 1);
        if (auto st = emit(buf_.size() - keep); !st) return st;
      }
      if (auto st = needMore("before the closing boundary"); !st) return st;
    }
  }

  // After a delimiter: false for the closing delimiter, true when a part follows.
  Result<bool> afterDelimiter() {
    while (buf_.size() - pos_ < 2) {
      if (auto st = needMore("after a boundary"); !st) return std::unexpected(st.error());
    }
    if (buf_.compare(pos_, 2, "--") == 0) return false;  // the epilogue is not read
    std::size_t padding = 0;
    for (;;) {
      if (pos_ == buf_.size()) {
        if (auto st = needMore("after a boundary"); !st) return std::unexpected(st.error());
      }
      const char c = buf_[pos_];
      if (c != ' ' && c != '\t') break;
      if (++padding > kMaxPadding) return fail("multipart: malformed boundary line");
      ++pos_;
    }
    while (buf_.size() - pos_ < 2) {
      if (auto st = needMore("after a boundary"); !st) return std::unexpected(st.error());
    }
    if (buf_.compare(pos_, 2, "\r\n") != 0) return fail("multipart: malformed boundary line");
    pos_ += 2;
    return true;
  }

  struct PartHeaders {
    std::optional<std::string> contentDisposition;
  };

  Result<PartHeaders> readHeaders() {
    PartHeaders headers;
    std::size_t used = 0;
    for (;;) {
      std::size_t eol;
      while ((eol = buf_.find("\r\n", pos_)) == std::string::npos) {
        if (used + (buf_.size() - pos_) > kMaxHeaderBytes) {
          return fail("multipart: part headers too large");
        }
        if (auto st = needMore("in part headers"); !st) return std::unexpected(st.error());
      }
      const std::string_view line = std::string_view(buf_).substr(pos_, eol - pos_);
      used += line.size() + 2;
      if (used > kMaxHeaderBytes) return fail("multipart: part headers too large");
      pos_ = eol + 2;
      if (line.empty()) return headers;
      if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
        return fail("multipart: bare line break in part headers");
      }
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0 ||
          !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                       isTokenChar)) {
        return fail("multipart: malformed part header");
      }
      const std::string name = asciiLowered(line.substr(0, colon));
      if (name == "content-disposition" && !headers.contentDisposition) {
        headers.contentDisposition = std::string(trimOws(line.substr(colon + 1)));
      }
    }
  }

  // The part's field and file names; nullopt for a part that is not a named form-data part.
  struct PartNames {
    std::string field;
    std::string file;
  };
  static Result<std::optional<PartNames>> namesOf(const PartHeaders& headers) {
    if (!headers.contentDisposition) return std::optional<PartNames>{};
    auto disposition = parseMediaType(*headers.contentDisposition);
    if (!disposition) return failWrap("multipart: content disposition: ", disposition.error());
    const std::string* name = disposition->param("name");
    if (disposition->type != "form-data" || name == nullptr || name->empty()) {
      return std::optional<PartNames>{};
    }
    PartNames names{*name, {}};
    if (const std::string* file = disposition->param("filename")) {
      names.file = *file;
    } else if (const std::string* extended = disposition->param("filename*")) {
      names.file = *extended;  // RFC 5987 form; only its presence matters here
    }
    return std::optional<PartNames>(std::move(names));
  }

  bool wanted(const std::string& field) const {
    if (form_.file(field) != nullptr) return false;  // the first part of a name wins
    return options_.fields.empty() || std::find(options_.fields.begin(), options_.fields.end(),
                                                field) != options_.fields.end();
  }

  Status readPart() {
    auto headers = readHeaders();
    if (!headers) return std::unexpected(headers.error());
    auto names = namesOf(*headers);
    if (!names) return std::unexpected(names.error());
    if (!*names || (*names)->file.empty() || !wanted((*names)->field)) {
      // Plain form values and unwanted parts are read and dropped.
      return streamUntilDelimiter([](std::string_view) { return Status{}; });
    }
    FormFile file;
    file.fieldName_ = std::move((*names)->field);
    file.fileName_ = std::move((*names)->file);
    const auto limit = options_.maxFileBytes.find(file.fieldName_);
    const std::uint64_t maxBytes =
        limit == options_.maxFileBytes.end() ? UINT64_MAX : limit->second;
    auto st = streamUntilDelimiter([&](std::string_view chunk) -> Status {
      if (chunk.size() > maxBytes - file.size_) {
        return std::unexpected(
            Error::withPayload("multipart: file part " + file.fieldName_ + " too large",
                               FilePartTooLarge{file.fieldName_}));
      }
      file.size_ += chunk.size();
      if (!file.spool_ && file.memory_.size() + chunk.size() > remainingMemory_) {
        auto spool = detail::SpoolFile::create(options_.spoolDir);
        if (!spool) return std::unexpected(spool.error());
        file.spool_ = std::move(*spool);
        if (auto w = file.spool_->write(file.memory_); !w) return w;
        std::string().swap(file.memory_);
      }
      if (file.spool_) return file.spool_->write(chunk);
      file.memory_ += chunk;
      return {};
    });
    if (!st) return st;
    if (!file.spool_) remainingMemory_ -= file.memory_.size();
    form_.files_.push_back(std::move(file));
    return {};
  }

  const BodyPull& pull_;
  const MultipartOptions& options_;
  const std::string delimiter_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::uint64_t remainingMemory_;
  MultipartForm form_;
};

Result<MultipartForm> readMultipartForm(std::string_view contentType, const BodyPull& pull,
                                        const MultipartOptions& options) {
  auto boundary = multipartBoundary(contentType);
  if (!boundary) return std::unexpected(boundary.error());
  return MultipartFormBuilder(pull, *boundary, options).run();
}

Result<MultipartForm> readMultipartForm(RequestContext& ctx, const MultipartOptions& options) {
  const auto contentType = ctx.header("Content-Type");
  if (!contentType) return fail("no content type");
  return readMultipartForm(
      *contentType, [&ctx](char* buf, std::size_t n) { return ctx.readBody(buf, n); }, options);
}

}  // namespace dokel::http
