#pragma once

// The card layer raises the API's coded error (core/pkcs11_error.h) under the names it has
// always used here.

#include "core/pkcs11_error.h"

namespace dokel::pkcs11 {

using apierror::makeError;
using apierror::Pkcs11Error;
namespace codes = apierror::codes;
namespace messages = apierror::messages;

}  // namespace dokel::pkcs11
