#include "trustroots/cert_pool.h"

#include <cstdlib>

namespace dokel::trustroots {

CertPool::CertPool() : store_(X509_STORE_new()) {
  // Out of memory while building trust data leaves nothing sensible to do.
  if (!store_) std::abort();
}

CertPool::CertPool(const CertPool& other) : CertPool() {
  for (const auto& cert : other.certs_) add(cert);
}

bool CertPool::contains(const X509* cert) const {
  for (const auto& c : certs_) {
    if (X509_cmp(c.get(), cert) == 0) return true;
  }
  return false;
}

void CertPool::add(CertPtr cert) {
  if (!cert || contains(cert.get())) return;
  X509_STORE_add_cert(store_.get(), cert.get());
  certs_.push_back(std::move(cert));
}

X509StackPtr CertPool::toStack() const {
  X509StackPtr stack(sk_X509_new_null());
  if (!stack) std::abort();
  for (const auto& cert : certs_) {
    X509_up_ref(cert.get());
    if (sk_X509_push(stack.get(), cert.get()) == 0) {
      X509_free(cert.get());
      std::abort();
    }
  }
  return stack;
}

std::shared_ptr<const CertPool> certPoolFrom(const std::vector<CertPtr>& certs) {
  auto pool = std::make_shared<CertPool>();
  for (const auto& cert : certs) pool->add(cert);
  return pool;
}

}  // namespace dokel::trustroots
