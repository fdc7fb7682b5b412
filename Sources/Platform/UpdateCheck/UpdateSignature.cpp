/*
 * Checks a file's bytes against a detached Ed25519 signature through the EVP calls. The two base64
 * texts are checked first, so the file is not opened unless both decode to the right length. Then
 * the whole file is read into memory and verified in one call. Each return of false has set `why`
 * before it; on success `why` is left as it was.
 */
#include "Platform/UpdateCheck/UpdateSignature.h"

#include "Utils/Base64.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"

#include "Platform/Crypto/Crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <vector>

namespace PN::UpdateCheck {

namespace {
// Pure Ed25519 signs the whole message at once; larger files are no update.
constexpr int64_t kMaxSignedSize = int64_t(2) << 30;
} // namespace

bool VerifyFileSignature(const std::string& path, const std::string& signatureBase64,
                         const std::string& publicKeyBase64, std::string& why)
{
    if (publicKeyBase64.empty()) {
        why = "no public key is configured to check updates against";
        return false;
    }
    if (signatureBase64.empty()) {
        why = "the feed gives no signature for it";
        return false;
    }
    std::string key, signature;
    try {
        key = Base64Decode(publicKeyBase64);
        signature = Base64Decode(signatureBase64);
    } catch (const std::exception&) {
        why = "the key or the signature is not base64";
        return false;
    }
    // Counted after decoding: with padding, a 32-byte key is 44 base64 characters and a 64-byte
    // signature 88.
    if (key.size() != 32 || signature.size() != 64) {
        why = "the key or the signature has the wrong length";
        return false;
    }
    std::vector<unsigned char> bytes;
    try {
        FDHandle file(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
        struct stat info {};
        // Asked of the open descriptor, not the path, so type and size belong to the very file
        // read below. Directories and pipes are turned away, as their st_size does not tell how
        // much can be read.
        if (fstat(file.FD(), &info) != 0 || !S_ISREG(info.st_mode)) {
            why = "the file is not readable";
            return false;
        }
        const int64_t size = info.st_size;
        // Comes before the resize, so the limit also bounds the allocation; a file of exactly 2
        // GiB still passes.
        if (size > kMaxSignedSize) {
            why = "the file is too large";
            return false;
        }
        bytes.resize(size_t(size));
        if (ReadFully(file.FD(), bytes.data(), bytes.size(), "VerifyFileSignature") != bytes.size()) {
            why = "the file changed while it was read";
            return false;
        }
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The null tests come first, so the init call is not reached without a key and a context. The
    // digest argument stays null because Ed25519 does its own hashing.
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        why = "the public key is not usable";
        return false;
    }
    // Only 1 means valid. A mismatch gives 0 and other errors may give a negative number, which a
    // plain truth test would take for success.
    if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         bytes.data(), bytes.size()) != 1) {
        why = "its signature does not match";
        return false;
    }
    return true;
}

} // namespace PN::UpdateCheck
