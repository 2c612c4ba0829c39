#include "trustroots/trust_roots.h"

#include <openssl/evp.h>

#include <algorithm>
#include <map>

#include "trustroots/cert_parse.h"
#include "trustroots/deposit.h"

namespace dokel::trustroots {
namespace {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

std::vector<CertPtr> share(std::vector<X509Ptr> certs) {
  std::vector<CertPtr> shared;
  shared.reserve(certs.size());
  for (auto& cert : certs) shared.push_back(shareCert(std::move(cert)));
  return shared;
}

}  // namespace

TrustDir inMemoryDir(std::string name, std::vector<TrustFile> files) {
  auto byName = std::make_shared<std::map<std::string, std::string>>();
  for (auto& f : files) byName->emplace(std::move(f.name), std::move(f.bytes));
  TrustDir dir;
  dir.name = std::move(name);
  dir.list = [byName]() -> Result<std::vector<std::string>> {
    std::vector<std::string> names;
    for (const auto& [fileName, bytes] : *byName) names.push_back(fileName);
    return names;
  };
  dir.read = [byName](const std::string& file) -> Result<std::string> {
    auto it = byName->find(file);
    if (it == byName->end()) return fail("file does not exist");
    return it->second;
  };
  return dir;
}

Result<std::vector<CertPtr>> parseEmbeddedDirCerts(const TrustDir& dir) {
  auto names = dir.list ? dir.list() : Result<std::vector<std::string>>(std::vector<std::string>{});
  if (!names) return failWrap("trustroots: read " + dir.name + ": ", names.error());
  std::sort(names->begin(), names->end());
  std::vector<CertPtr> certs;
  for (const auto& name : *names) {
    const std::string path = dir.name + "/" + name;
    auto bytes = dir.read(name);
    if (!bytes) return failWrap("trustroots: read " + path + ": ", bytes.error());
    auto cert = parseCertFile(*bytes);
    if (!cert) return failWrap("trustroots: parse " + path + ": ", cert.error());
    certs.push_back(shareCert(std::move(*cert)));
  }
  return certs;
}

Result<CertLists> loadCertLists(const TrustData& data) {
  const std::string got = sha256Hex(data.deposit);
  if (got != data.expectedDepositSha256) {
    return fail("trustroots: embedded SertifikaDeposu.xml checksum mismatch: got " + got +
                ", want " + data.expectedDepositSha256);
  }
  auto depo = decodeDepo(data.deposit);
  if (!depo) return failWrap("trustroots: parse deposit xml: ", depo.error());

  CertLists lists;
  auto roots = parseDepoCerts(depo->KokSertifika);
  if (!roots) return failWrap("trustroots: root certs: ", roots.error());
  if (roots->empty()) {
    return fail(Error::withPayload("trustroots: no root certificates found in deposit xml",
                                   NoRootCertificates{}));
  }
  lists.roots = share(std::move(*roots));
  auto extraRoots = parseEmbeddedDirCerts(data.extraRoots);
  if (!extraRoots) return std::unexpected(extraRoots.error());
  lists.roots.insert(lists.roots.end(), extraRoots->begin(), extraRoots->end());

  auto intermediates = parseDepoCerts(depo->Sertifika);
  if (!intermediates) return failWrap("trustroots: intermediate certs: ", intermediates.error());
  lists.intermediates = share(std::move(*intermediates));
  auto extraIntermediates = parseEmbeddedDirCerts(data.extraIntermediates);
  if (!extraIntermediates) return std::unexpected(extraIntermediates.error());
  lists.intermediates.insert(lists.intermediates.end(), extraIntermediates->begin(),
                             extraIntermediates->end());
  return lists;
}

bool holdsNoRoots(const TrustData& data) {
  if (sha256Hex(data.deposit) != data.expectedDepositSha256) return false;
  auto depo = decodeDepo(data.deposit);
  return depo && depo->KokSertifika.empty();
}

TrustRoots::TrustRoots(std::function<TrustData()> source) : source_(std::move(source)) {}

void TrustRoots::load() {
  auto lists = loadCertLists(source_());
  if (!lists) {
    pools_.error = lists.error();
    return;
  }
  pools_.roots = certPoolFrom(lists->roots);
  pools_.intermediates = certPoolFrom(lists->intermediates);
}

const TrustRoots::Pools& TrustRoots::pools() {
  std::call_once(once_, [this] { load(); });
  return pools_;
}

bool TrustRoots::holdsNoRoots() const {
  return source_ && trustroots::holdsNoRoots(source_());
}

Result<PoolPtr> TrustRoots::rootPool() {
  const Pools& p = pools();
  if (p.error) return fail(*p.error);
  return p.roots;
}

Result<PoolPtr> TrustRoots::intermediatePool() {
  const Pools& p = pools();
  if (p.error) return fail(*p.error);
  return p.intermediates;
}

TrustRoots& builtInTrustRoots() {
  static TrustRoots instance(builtInTrustData);
  return instance;
}

Result<PoolPtr> rootPool() {
  return builtInTrustRoots().rootPool();
}
Result<PoolPtr> intermediatePool() {
  return builtInTrustRoots().intermediatePool();
}

}  // namespace dokel::trustroots
