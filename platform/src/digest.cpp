/*
 * Hashes bytes with OpenSSL's one-shot EVP_Digest and spells the digest as two lower-case hex
 * digits a byte; none when OpenSSL reports failure.
 */
#include "platform/digest.hpp"

#include <openssl/evp.h>

namespace tolvanex::platform {

namespace {

// EVP_Digest sets the length: 16 bytes for MD5 give 32 characters, and 32 bytes for SHA-256 give
// 64.
std::optional<std::string> digest_hex(const EVP_MD* kind, std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr) == 0) return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

}  // namespace

std::optional<std::string> md5_hex(std::string_view bytes) { return digest_hex(EVP_md5(), bytes); }

std::optional<std::string> sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes); }

}  // namespace tolvanex::platform
