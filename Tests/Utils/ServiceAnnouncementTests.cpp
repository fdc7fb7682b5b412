/*
 * Checks how a service is announced through an external program: the arguments built for it, the
 * name used, and the life of the child process. The fixture puts a script first on PATH that
 * leaves its arguments and pid in a scratch folder, and the tests wait for those files before they
 * look. The registration is process-wide, so it is undone after each fixture test. One test forks
 * a separate parent to see that the child does not outlive it.
 */
#include "Utils/ServiceAnnouncement.h"

#include "Support/Diagnostics.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace {

using PNTest::ReadFile;
using PNTest::WaitFor;

// A stand-in announcer on PATH: it records its arguments and its pid, then
// becomes a long sleep under the same pid. Nothing is announced anywhere.
class AnnouncerStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string script = dir_ / "avahi-publish-service";
        // The order of the steps matters. Arguments are written first, and the pid file appears by
        // a rename, so once pid.N exists args.N is complete. The exec keeps the pid, so the
        // process to be stopped is the one that was registered.
        PNTest::WriteFile(script, "#!/bin/sh\n"
                                  "printf '%s\\n' \"$@\" > \"$PN_STANDIN_DIR/args.$$\"\n"
                                  "echo $$ > \"$PN_STANDIN_DIR/pid.tmp\"\n"
                                  "mv \"$PN_STANDIN_DIR/pid.tmp\" \"$PN_STANDIN_DIR/pid.$$\"\n"
                                  "exec sleep 1000\n");
        ASSERT_EQ(chmod(script.c_str(), 0755), 0) << std::strerror(errno);
    }
    void TearDown() override { PN::UnregisterDnsSdService(); }

    bool Started(pid_t pid) { return access((dir_ / ("pid." + std::to_string(pid))).c_str(), F_OK) == 0; }
    std::string ArgsOf(pid_t pid) { return ReadFile(dir_ / ("args." + std::to_string(pid))); }

    PNTest::ScratchFolder dir_;
    // The environment entries are built from dir_, so dir_ has to be declared before them; members
    // are initialised in the order of declaration.
    PNTest::ScopedEnv standInDir_{"PN_STANDIN_DIR", dir_.Path()};
    // The scratch folder comes first so that the script wins over an installed tool; the rest of
    // PATH is still needed for mv and sleep.
    PNTest::ScopedEnv path_{"PATH", dir_.Path() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
};

// Formats the arguments as the script prints them, one per line. Callers pass 1 to skip the
// program name, which "$@" leaves out.
std::string AnnouncementLines(const std::vector<std::string>& args, size_t from)
{
    std::string text;
    for (size_t i = from; i < args.size(); ++i)
        text += args[i] + "\n";
    return text;
}

// Signal 0 only tests for existence. A process that has ended but was not waited for still exists,
// so this is true only once it has been reaped.
bool Gone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

TEST(ServiceAnnouncement, ArgumentVectorFromTheDnsSdType)
{
    // The part before the first comma is the service type and loses its trailing dot; each later
    // part becomes a subtype of it, so "_http._tcp.,_pn-remote" gives
    // "_pn-remote._sub._http._tcp". The port is passed on as it is, even -5.
    struct Case {
        int port;
        std::string type;
        std::vector<std::string> args;
    } cases[] = {
        {3000, "_http._tcp.,_pn-remote",
         {"avahi-publish-service", "--domain=local", "--subtype=_pn-remote._sub._http._tcp", "Peltrane on STUDIO",
          "_http._tcp", "3000"}},
        {80, "_http._tcp", {"avahi-publish-service", "--domain=local", "Peltrane on STUDIO", "_http._tcp", "80"}},
        {-5, "_x._udp.,_a,_b.",
         {"avahi-publish-service", "--domain=local", "--subtype=_a._sub._x._udp", "--subtype=_b._sub._x._udp",
          "Peltrane on STUDIO", "_x._udp", "-5"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PN::DnsSdServiceArguments("Peltrane on STUDIO", c.port, c.type), c.args) << c.type;
}

TEST(ServiceAnnouncement, ServiceNameIsTheShortHostName)
{
    char host[256] = {};
    // One byte is held back so that the zeroed buffer stays terminated even if the name is cut
    // short.
    gethostname(host, sizeof host - 1);
    // Without a dot find gives npos, and substr then takes the whole name.
    std::string shortName = std::string(host).substr(0, std::string(host).find('.'));
    EXPECT_EQ(PN::DnsSdServiceName(), shortName.empty() ? "Peltrane" : "Peltrane on " + shortName);
}

TEST_F(AnnouncerStandIn, ReceivesTheArgumentsAndStopsOnUnregister)
{
    const auto expected = PN::DnsSdServiceArguments(PN::DnsSdServiceName(), 3000, "_http._tcp.,_pn-remote");
    pid_t first = 0;
    for (int round = 0; round < 2; ++round) { // register, unregister, register again
        PN::RegisterDnsSdService(3000, "_http._tcp.,_pn-remote");
        const pid_t pid = PN::DnsSdServiceProcess();
        ASSERT_GT(pid, 0);
        EXPECT_NE(pid, first);
        first = pid;
        ASSERT_TRUE(WaitFor([&] { return Started(pid); })) << "the stand-in never ran";
        EXPECT_EQ(ArgsOf(pid), AnnouncementLines(expected, 1));

        PNTest::CoutCapture out;
        // A second registration is turned down with a notice and leaves the running process in
        // place, even though port and type differ.
        PN::RegisterDnsSdService(4000, "_other._tcp");
        EXPECT_EQ(out.Text(), "Service already registered.\n");
        EXPECT_EQ(PN::DnsSdServiceProcess(), pid);

        PN::UnregisterDnsSdService();
        EXPECT_EQ(PN::DnsSdServiceProcess(), 0);
        // Checked without waiting, so unregistering must have both ended and reaped the process by
        // the time it returns.
        EXPECT_TRUE(Gone(pid));
    }
    PN::UnregisterDnsSdService(); // nothing registered: nothing happens
}

TEST_F(AnnouncerStandIn, MissingToolRegistersNothing)
{
    PNTest::ScratchFolder empty;
    PNTest::ScopedEnv path("PATH", empty.Path());
    PNTest::CoutCapture out;
    PN::RegisterDnsSdService(3000, "_http._tcp");
    EXPECT_EQ(out.Text(), "Couldn't create dns-sd process.\n");
    EXPECT_EQ(PN::DnsSdServiceProcess(), 0);
}

TEST_F(AnnouncerStandIn, DiesWithItsParent)
{
    // Orphans come to this process, so the stand-in's end can be observed.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t parent = fork();
    if (parent == 0) {
        PN::RegisterDnsSdService(3000, "_http._tcp.,_pn-remote");
        pid_t child = PN::DnsSdServiceProcess();
        // The announcer is a grandchild of the test process, so its pid has to be passed back
        // through the pipe.
        ssize_t n = write(ready[1], &child, sizeof child);
        (void)n;
        // Keeps the forked copy from returning into the test runner; it stays here until it is
        // killed.
        for (;;)
            pause();
    }
    // While this copy of the write end is open, the read below could never see the end of the
    // pipe.
    close(ready[1]);
    pid_t standIn = 0;
    ASSERT_EQ(read(ready[0], &standIn, sizeof standIn), static_cast<ssize_t>(sizeof standIn));
    close(ready[0]);
    ASSERT_GT(standIn, 0);
    ASSERT_TRUE(WaitFor([&] { return Started(standIn); }));

    // SIGKILL cannot be caught, so the parent has no chance to unregister and the announcer must
    // end by other means.
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    int status = 0;
    // The announcer can be waited for here only because it was handed to this process when its
    // parent died.
    ASSERT_TRUE(WaitFor([&] { return waitpid(standIn, &status, WNOHANG) == standIn; }))
        << "the announcer outlived its parent";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}
