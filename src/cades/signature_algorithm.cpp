#include "cades/signature_algorithm.h"

#include "cades/der.h"
#include "cades/oids.h"

namespace dokel::cades {

Result<SignatureAlgorithm> signatureAlgorithmFor(const EVP_PKEY* publicKey) {
  if (publicKey == nullptr) return fail("signer has no public key");
  switch (EVP_PKEY_get_base_id(publicKey)) {
    case EVP_PKEY_RSA:
      return SignatureAlgorithm{wrapASN1(tag::kSequence, oid::kSha256WithRsa),
                                HashAlgorithm::Sha256};
    case EVP_PKEY_EC:
      return SignatureAlgorithm{wrapASN1(tag::kSequence, oid::kEcdsaWithSha256),
                                HashAlgorithm::Sha256};
    case EVP_PKEY_ED25519:
      return SignatureAlgorithm{wrapASN1(tag::kSequence, oid::kEd25519), HashAlgorithm::None};
    default:
      break;
  }
  const char* name = EVP_PKEY_get0_type_name(publicKey);
  return fail(std::string("unsupported key type ") + (name != nullptr ? name : "unknown"));
}

}  // namespace dokel::cades
