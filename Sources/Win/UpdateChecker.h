#pragma once
// The program's update checks: the checker set up with the product's feed,
// details and key, and the scripts' procedures that read and change it.

#include <string>

namespace PN {

// Product settings: the feed's address ($PELTRANE_UPDATE_FEED) and the
// maker's Ed25519 public key in base64 ($PELTRANE_UPDATE_PUBLIC_KEY). Without
// a feed no request is ever made; without a key no update installs.
std::string UpdateFeedURL();
std::string UpdatePublicKey();

// Once, at start-up, after the document templates exist: hands the checker
// the product settings and the two callbacks and starts it.
void InitUpdateChecker();

// "time-since-update-check", "check-for-update", "can-check-for-update",
// "update-check-interval", "set-update-check-interval",
// "update-check-feed-url", "set-update-check-feed-url".
void RegisterUpdateCheckSchemeProcedures();

} // namespace PN
