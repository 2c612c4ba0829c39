#pragma once

// A set of certificates for chain building. The pool keeps its certificates in the order they
// were added (duplicates dropped) and an X509_STORE holding them, indexed by subject, for use as
// trust anchors. A pool shared between threads is only read; a caller that needs more
// certificates makes a copy.

#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "core/openssl_ptr.h"

namespace dokel::trustroots {

class CertPool {
 public:
  CertPool();
  CertPool(const CertPool& other);
  CertPool& operator=(const CertPool&) = delete;

  // Adds cert unless an identical certificate is already in the pool.
  void add(CertPtr cert);

  std::size_t size() const { return certs_.size(); }
  const std::vector<CertPtr>& certs() const { return certs_; }
  bool contains(const X509* cert) const;

  // The pool as trust anchors for X509_STORE_CTX_init. X509_STORE guards its own lookups, so
  // concurrent verifications may share it.
  X509_STORE* store() const { return store_.get(); }
  // The pool as the untrusted certificates of a verification (a new stack, each entry
  // up-referenced).
  X509StackPtr toStack() const;

 private:
  std::vector<CertPtr> certs_;
  X509StorePtr store_;
};

// A new pool with each certificate of the list added in order.
std::shared_ptr<const CertPool> certPoolFrom(const std::vector<CertPtr>& certs);

}  // namespace dokel::trustroots
