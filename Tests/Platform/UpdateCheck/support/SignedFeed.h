#pragma once
// An update feed for tests: a folder served on 127.0.0.1 by python3's
// http.server, an Ed25519 key made by the openssl tool, update files signed
// by it, and a stand-in xdg-open that keeps a copy of what it is given.

#include "Support/LoopbackServer.h"
#include "Support/RunTool.h"

#include <memory>
#include <string>

namespace PNTest {

class SignedFeed {
public:
    SignedFeed();

    // The public key as the update checker takes it (32 bytes, base64).
    const std::string& PublicKey() const { return publicKey_; }
    std::string FeedURL() const { return server_->URL("/feed.json"); }

    // Writes `bytes` as the served file `name` and returns openssl's
    // signature of `signedBytes` (base64).
    std::string AddFile(const std::string& name, const std::string& bytes, const std::string& signedBytes);
    // Replaces the feed with one item; an empty signature leaves it out.
    void Offer(const std::string& version, const std::string& file, const std::string& signature);

    // Puts the stand-in xdg-open first on PATH; what it received, or "" when
    // it was never started.
    void InstallOpener();
    std::string OpenerReceived() const;
    bool OpenerRan() const;

private:
    ScratchFolder folder_;
    std::string served_ = folder_ / "served";
    std::unique_ptr<LoopbackServer> server_;
    std::string publicKey_;
};

} // namespace PNTest
