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

// Algorithms that a sign-in uses many times, fetched once: OpenSSL looks up the implementation of
// an algorithm that is named by its legacy function on every use. Never freed, as threads may
// outlive the exit handlers.
const EVP_MD* sha256();
const EVP_MD* sha512();
const EVP_CIPHER* aes_gcm(std::size_t key_size);  // for a key of 16 or 32 bytes

}  // namespace qmt::openssl
