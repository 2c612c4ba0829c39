#pragma once

// The trust pools of signature inspection: root certificates (trust anchors) and known
// intermediate certificates, decoded from the certificate deposit and two extra certificate
// directories. The deposit is accepted only when its SHA-256 equals the expected digest, so a
// deposit altered in the build or the file cannot add trust anchors. Loading happens once, on
// first use; a failed load is final and every later call returns the same error.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/openssl_ptr.h"
#include "trustroots/cert_pool.h"

namespace dokel::trustroots {

// A directory of certificate files, one certificate per file, in PEM or DER.
struct TrustDir {
  std::string name;                                                  // used in error texts
  std::function<Result<std::vector<std::string>>()> list;            // file names
  std::function<Result<std::string>(const std::string& file)> read;  // bytes of one file
};

// A directory whose files are held in memory (the data built into the program, or a test's).
struct TrustFile {
  std::string name;
  std::string bytes;
};
TrustDir inMemoryDir(std::string name, std::vector<TrustFile> files);

struct TrustData {
  std::string deposit;                // the deposit XML
  std::string expectedDepositSha256;  // 64 lowercase hexadecimal digits
  TrustDir extraRoots;
  TrustDir extraIntermediates;
};

// The payload of the load's error when the deposit holds no root certificate (the repository's
// placeholder deposit): every inspection fails, and the program says why in its log.
struct NoRootCertificates {};

// True when the load of data would fail for want of roots: the deposit is the expected one and
// lists no root certificate. Nothing is parsed beyond the deposit's XML.
bool holdsNoRoots(const TrustData& data);

struct CertLists {
  std::vector<CertPtr> roots;
  std::vector<CertPtr> intermediates;
};

// Checks and decodes everything, in this order: digest, XML, root entries, "no roots",
// extra roots, intermediate entries, extra intermediates.
Result<CertLists> loadCertLists(const TrustData& data);

// The certificates of a directory in ascending order of file name.
Result<std::vector<CertPtr>> parseEmbeddedDirCerts(const TrustDir& dir);

using PoolPtr = std::shared_ptr<const CertPool>;

class TrustRoots {
 public:
  // source is called once, by the first caller of either pool (and by each holdsNoRoots).
  explicit TrustRoots(std::function<TrustData()> source);
  TrustRoots(const TrustRoots&) = delete;
  TrustRoots& operator=(const TrustRoots&) = delete;

  Result<PoolPtr> rootPool();
  Result<PoolPtr> intermediatePool();

  // holdsNoRoots of the source's data, without loading the pools (calls source once more).
  bool holdsNoRoots() const;

 private:
  struct Pools {
    PoolPtr roots;
    PoolPtr intermediates;
    std::optional<Error> error;
  };
  // Runs the load once; concurrent first callers wait for it and all see its result.
  const Pools& pools();
  void load();

  std::function<TrustData()> source_;
  std::once_flag once_;
  Pools pools_;
};

// The data built into the program.
TrustData builtInTrustData();

// The process-wide pools over the built-in data.
TrustRoots& builtInTrustRoots();
Result<PoolPtr> rootPool();
Result<PoolPtr> intermediatePool();

}  // namespace dokel::trustroots
