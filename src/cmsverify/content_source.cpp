#include "cmsverify/content_source.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "core/openssl_ptr.h"

namespace dokel::cmsverify {
namespace {

constexpr int kChunk = 64 * 1024;

std::unexpected<Error> readFailure(std::string text) {
  ERR_clear_error();
  return std::unexpected(
      Error::withPayload("read content: " + std::move(text), ContentReadError{}));
}

// Reads bio to its end, passing what it reads to sink.
Status drain(BIO* bio, std::vector<char>& buf, const ContentSource::Sink& sink) {
  for (;;) {
    const int n = BIO_read(bio, buf.data(), static_cast<int>(buf.size()));
    if (n > 0) {
      if (auto st = sink(std::string_view(buf.data(), static_cast<std::size_t>(n))); !st) {
        return st;
      }
      continue;
    }
    if (n == 0) return {};
    if (!BIO_should_retry(bio)) return readFailure("read failed");  // an interrupted read retries
  }
}

}  // namespace

ContentSource ContentSource::inMemory(std::string_view content) {
  ContentSource source;
  source.memory_ = content;
  return source;
}

ContentSource ContentSource::inFile(int fd) {
  ContentSource source;
  source.fd_ = fd;
  return source;
}

Status ContentSource::forEachChunk(const Sink& sink) const {
  std::vector<char> buf(kChunk);
  if (fd_ >= 0) {
    BioPtr bio(BIO_new_fd(fd_, BIO_NOCLOSE));
    if (!bio) return readFailure("out of memory");
    if (BIO_seek(bio.get(), 0) != 0) return readFailure("cannot seek to the start");
    return drain(bio.get(), buf, sink);
  }
  // A memory BIO holds at most INT_MAX bytes: larger content goes through in slices.
  std::string_view rest = memory_;
  do {
    const std::string_view slice = rest.substr(0, INT_MAX);
    rest.remove_prefix(slice.size());
    BioPtr bio(BIO_new_mem_buf(slice.data(), static_cast<int>(slice.size())));
    if (!bio) return readFailure("out of memory");
    if (auto st = drain(bio.get(), buf, sink); !st) return st;
  } while (!rest.empty());
  return {};
}

Result<std::string> ContentSource::digest(const EVP_MD* md) const {
  const int nid = EVP_MD_get_type(md);
  if (auto it = digests_.find(nid); it != digests_.end()) return it->second;
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    ERR_clear_error();
    return fail("digest failed");
  }
  auto st = forEachChunk([&](std::string_view piece) -> Status {
    if (EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) != 1) {
      ERR_clear_error();
      return fail("digest failed");
    }
    return {};
  });
  if (!st) return std::unexpected(st.error());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) {
    ERR_clear_error();
    return fail("digest failed");
  }
  return digests_.emplace(nid, std::string(reinterpret_cast<const char*>(out), len)).first->second;
}

Result<std::string> ContentSource::readAll(std::size_t maxBytes) const {
  std::string whole;
  auto st = forEachChunk([&](std::string_view piece) -> Status {
    if (piece.size() > maxBytes - whole.size()) return fail("content too large to hold whole");
    whole += piece;
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return whole;
}

}  // namespace dokel::cmsverify
