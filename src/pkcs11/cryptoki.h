#pragma once

// The standard PKCS#11 header, as every file here and the test modules include it. On Windows it
// packs the structures to one byte, as the card modules there are built; a module of our own
// that exports the functions defines CRYPTOKI_EXPORTS.

#include <p11-kit/pkcs11.h>
