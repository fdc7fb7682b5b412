/*
 * Builds a signed update feed on disk and serves it over HTTP to the code under test. The
 * constructor makes the key pair and an empty feed before it starts the server. A test then passes
 * the signature it gets from AddFile on to Offer, which names the file in the feed. The opener
 * script reports back through one file, `received`, which both opener queries look at.
 */
#include "Platform/UpdateCheck/support/SignedFeed.h"

#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace PNTest {

namespace {

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

SignedFeed::SignedFeed()
{
    for (const std::string& folder : {served_, folder_ / "bin"})
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder << ": " << std::strerror(errno);
    EXPECT_EQ(MakeFixture({"openssl", "genpkey", "-algorithm", "ed25519", "-out", folder_ / "key.pem"}), "");
    EXPECT_EQ(MakeFixture({"openssl", "pkey", "-in", folder_ / "key.pem", "-pubout", "-outform", "DER", "-out",
                           folder_ / "public.der"}), "");
    // The DER form ends with the 32 raw bytes of the key.
    const std::string der = Read(folder_ / "public.der");
    EXPECT_GE(der.size(), 32u);
    // If openssl failed, `der` may be shorter than the key; without this check `size() - 32` would
    // wrap around. The key then stays empty.
    if (der.size() >= 32)
        publicKey_ = PN::Base64Encode(der.substr(der.size() - 32));
    Write(served_ + "/feed.json", R"({"items": []})");
    server_ = std::make_unique<LoopbackServer>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "PORT", "--directory", served_});
}

std::string SignedFeed::AddFile(const std::string& name, const std::string& bytes, const std::string& signedBytes)
{
    Write(served_ + "/" + name, bytes);
    // Signing bytes other than the served ones gives a signature that does not match the file.
    Write(folder_ / "to-sign", signedBytes);
    EXPECT_EQ(MakeFixture({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", folder_ / "key.pem", "-in",
                           folder_ / "to-sign", "-out", folder_ / "signature"}), "");
    return PN::Base64Encode(Read(folder_ / "signature"));
}

void SignedFeed::Offer(const std::string& version, const std::string& file, const std::string& signature)
{
    // The values go into the JSON unescaped, so they must hold no quote or backslash; base64 has
    // neither.
    std::string item = R"({"version": ")" + version + R"(", "notes": "Faster and safer.", "url": ")" +
                       server_->URL("/" + file) + "\"";
    if (!signature.empty())
        item += R"(, "signature": ")" + signature + "\"";
    Write(served_ + "/feed.json", R"({"items": [)" + item + "}]}");
}

void SignedFeed::InstallOpener()
{
    const std::string script = folder_ / "bin/xdg-open";
    Write(script, "#!/bin/sh\ncp \"$1\" \"" + (folder_ / "received") + "\"\n");
    // The stream creates the script without execute permission, and a PATH search needs it.
    EXPECT_EQ(chmod(script.c_str(), 0700), 0) << std::strerror(errno);
    const char* path = std::getenv("PATH");
    setenv("PATH", ((folder_ / "bin") + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
}

bool SignedFeed::OpenerRan() const
{
    // Tells an empty copy from none, which OpenerReceived returns alike as "".
    struct stat info {};
    return stat((folder_ / "received").c_str(), &info) == 0;
}

std::string SignedFeed::OpenerReceived() const { return Read(folder_ / "received"); }

} // namespace PNTest
