// Owners for the handles of OpenSSL, and its failures as ours.
#pragma once

#include <string_view>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "base/fallible.h"
#include "base/handle.h"

namespace qmt::openssl {

using BigNum = Handle<BIGNUM, BN_clear_free>;
using BigNumContext = Handle<BN_CTX, BN_CTX_free>;
using CipherContext = Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using DigestContext = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using Key = Handle<EVP_PKEY, EVP_PKEY_free>;
using KeyContext = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// The error for a call that failed. It also empties the thread's OpenSSL error queue, where a
// stale entry would mislead the next user of OpenSSL in this process.
std::unexpected<std::string> failure(std::string_view message);

// For calls that fail only when OpenSSL is out of memory or broken: throws std::runtime_error.
void require(bool succeeded);

}  // namespace qmt::openssl
