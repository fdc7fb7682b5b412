#pragma once
// Cases about permissions prove nothing as root, who writes anywhere, and CI
// runs as root. Such a case calls RerunUnprivileged() first: as root, it runs
// the same case again in a new process of the same test program as the
// "nobody" user (setpriv), reports that run's failures as its own, and says
// so, so the case returns; as anyone else it says to go on here.

#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

namespace PNTest {

inline bool RerunUnprivileged()
{
    if (geteuid() != 0)
        return false;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        ADD_FAILURE() << "the test program's own path cannot be read";
        return true;
    }
    self[length] = '\0';
    if (!HaveTool("setpriv")) {
        ADD_FAILURE() << "setpriv (util-linux) is needed to run " << name << " as an ordinary user";
        return true;
    }
    ToolOptions options;
    options.errorsToOutput = true;
    const ToolResult run = RunToolWith({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                        "--reset-env", self, "--gtest_filter=" + name},
                                       options);
    EXPECT_EQ(run.exitCode, 0) << name << " as nobody:\n" << run.out;
    // A case that skipped as nobody tested nothing either.
    EXPECT_NE(run.out.find("[       OK ] " + name), std::string::npos) << name << " as nobody:\n" << run.out;
    return true;
}

} // namespace PNTest
