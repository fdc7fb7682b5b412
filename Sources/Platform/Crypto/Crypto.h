#pragma once
// OpenSSL's digests and signatures as the program calls them: through the
// jumps of PN_Crypto, which open libcrypto at the first call
// (cmake/PeltraneLazyLibrary.cmake).
#include <openssl/evp.h>

#include "CryptoRenames.h"
