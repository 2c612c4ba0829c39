#pragma once

// The standard PKCS#11 header, as every file here and the test modules include it. Windows card
// modules are built with the structures packed to one byte, as the standard asks on that
// system; the same packing here keeps every structure's layout equal to theirs.

#ifdef _WIN32
#pragma pack(push, cryptoki, 1)
#endif
#include <p11-kit/pkcs11.h>
#ifdef _WIN32
#pragma pack(pop, cryptoki)
#endif
