#pragma once

#include <string>

namespace dokel::pkcs11 {

// A coded card-layer error for the API: snake_case code, Turkish message, PIN status
// ("count_low", "final_try", "locked" or empty). It travels as the payload of an Error.
struct Pkcs11Error {
  std::string Code;
  std::string Message;
  std::string PinStatus;
};

}  // namespace dokel::pkcs11
