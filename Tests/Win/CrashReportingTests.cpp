// Crash reporting of the real program: a fatal signal leaves a pending record,
// the next start runs it through the before-send hook, stores it, and sends it
// only when a DSN names a receiver.

#include "Win/support/ProgramFixture.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using namespace PNTest;

namespace {

std::vector<std::string> JsonFiles(const std::string& folder)
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.substr(name.size() - 5) == ".json")
                files.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    return files;
}

// A running instance killed by SIGSEGV; returns the pending records it left.
std::vector<std::string> CrashOnce(const ProgramHome& home)
{
    ProgramChild child = StartProgram({PN_PELTRANE}, home.Env());
    // The record's tags (the crash-state file among them) are set after the
    // reporter's first line and before the document flow logs its start.
    EXPECT_TRUE(WaitForErrText(child, "Application starting", 60)) << child.err;
    EXPECT_TRUE(WaitForErrText(child, "WinDocumentInit", 60)) << child.err;
    kill(child.pid, SIGSEGV);
    const ProgramResult r = FinishProgram(child, 30);
    // Handed on after the record: to the default action, or in sanitized
    // builds to the sanitizer's own handler, which ends with an error code.
    EXPECT_TRUE(r.signal == SIGSEGV || r.exitCode > 0) << r.signal << " " << r.exitCode;
    return JsonFiles(home.DataPath("Sentry/pending"));
}

// A one-shot HTTP receiver on 127.0.0.1; collects one request's body.
class Receiver {
public:
    Receiver()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            timeval tv{30, 0};
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buffer[65536];
            for (;;) {
                const ssize_t n = read(c, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request_.append(buffer, static_cast<size_t>(n));
                const size_t head = request_.find("\r\n\r\n");
                const size_t lengthAt = request_.find("Content-Length: ");
                if (head != std::string::npos && lengthAt != std::string::npos &&
                    request_.size() >= head + 4 + std::stoul(request_.substr(lengthAt + 16)))
                    break;
            }
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            (void)!write(c, reply, sizeof reply - 1);
            close(c);
        });
    }
    ~Receiver()
    {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        close(fd_);
    }
    int Port() const { return port_; }
    std::string Request()
    {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        return request_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
};

TEST(CrashReporting, FatalSignalLeavesOnePendingRecordThatTheNextStartStoresWithItsTrace)
{
    if (!HaveDisplay()) {
        GTEST_SKIP() << "needs an X display";
    }
    ProgramHome home;
    const auto pending = CrashOnce(home);
    ASSERT_EQ(pending.size(), 1u);
    rapidjson::Document d;
    d.Parse(ReadFile(pending[0]).c_str());
    ASSERT_TRUE(d.IsObject()) << ReadFile(pending[0]);
    EXPECT_STREQ(d["level"].GetString(), "fatal");
    EXPECT_STREQ(d["message"]["formatted"].GetString(), "Fatal signal 11");
    const std::string stateFile = d["tags"]["crash_state_file"].GetString();
    EXPECT_FALSE(stateFile.empty());
    EXPECT_GE(d["breadcrumbs"]["values"].Size(), 1u);
    EXPECT_LE(d["breadcrumbs"]["values"].Size(), 300u);
    EXPECT_EQ(std::string(d["timestamp"].GetString()).size(), 27u) << d["timestamp"].GetString();

    // What the main thread was running when it died.
    WriteFile(home.DataPath("Log/" + stateFile), std::string("Sources/Win/Example.cpp:12 RunningCall") +
                                                     std::string(64, '\0'));
    home.Run({"--script", "/dev/null"});
    EXPECT_TRUE(JsonFiles(home.DataPath("Sentry/pending")).empty());
    EXPECT_NE(access(home.DataPath("Log/" + stateFile).c_str(), F_OK), 0) << "the state file stays";
    bool found = false;
    for (const auto& file : JsonFiles(home.DataPath("Sentry/events"))) {
        rapidjson::Document e;
        e.Parse(ReadFile(file).c_str());
        if (e.IsObject() && std::string(e["level"].GetString()) == "fatal") {
            found = true;
            ASSERT_TRUE(e["tags"].HasMember("crash_state_trace"));
            EXPECT_STREQ(e["tags"]["crash_state_trace"].GetString(), "Sources/Win/Example.cpp:12 RunningCall");
        }
    }
    EXPECT_TRUE(found);
}

TEST(CrashReporting, RecordsReachAReceiverOnlyWhenADSNNamesIt)
{
    if (!HaveDisplay()) {
        GTEST_SKIP() << "needs an X display";
    }
    ProgramHome home;
    ASSERT_EQ(CrashOnce(home).size(), 1u);
    Receiver receiver;
    // No DSN: nothing is sent (the receiver waits in vain).
    home.Run({"--script", "/dev/null"});
    const auto pending = CrashOnce(home);
    ASSERT_EQ(pending.size(), 1u);
    const std::string record = ReadFile(pending[0]);
    auto env = home.Env();
    // A proxy the machine names would take the loopback request elsewhere.
    std::erase_if(env, [](const std::string& e) {
        for (const char* name : {"PELTRANE_SENTRY_DSN=", "http_proxy=", "https_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=",
                                 "all_proxy=", "ALL_PROXY="})
            if (e.rfind(name, 0) == 0)
                return true;
        return false;
    });
    env.push_back("PELTRANE_SENTRY_DSN=http://publickey@127.0.0.1:" + std::to_string(receiver.Port()) + "/42");
    const ProgramResult run = RunProgram({PN_PELTRANE, "--script", "/dev/null"}, env);
    const std::string request = receiver.Request();
    EXPECT_NE(request.find("POST /api/42/store/ "), std::string::npos)
        << request << "\nrecord " << record << "\nexit " << run.exitCode << " signal " << run.signal << "\n" << run.err;
    EXPECT_NE(request.find("sentry_key=publickey"), std::string::npos) << request;
    EXPECT_NE(request.find("\"Fatal signal 11\""), std::string::npos) << request;
    // Exactly one record arrived: the one of the second crash.
    EXPECT_EQ(request.find("POST", 1), std::string::npos);
}

} // namespace
