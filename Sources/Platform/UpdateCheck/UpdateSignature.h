#pragma once
// Whether a downloaded update is the one its maker signed.

#include <string>

namespace PN::UpdateCheck {

// True when `signatureBase64` is a valid Ed25519 signature of the file's
// bytes under `publicKeyBase64` (32 raw bytes). Otherwise false, with the
// reason in `why`; a missing key or signature is never valid.
bool VerifyFileSignature(const std::string& path, const std::string& signatureBase64,
                         const std::string& publicKeyBase64, std::string& why);

} // namespace PN::UpdateCheck
