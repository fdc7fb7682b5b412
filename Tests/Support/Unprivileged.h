#pragma once
// Cases about permissions prove nothing as root, who writes anywhere, and CI
// runs as root. Such a case runs its check through RunUnprivileged: as root,
// in a child process that has become the "nobody" user (65534) before the
// check runs, which needs no access to the test program's folder; as anyone
// else, right here. The check returns what went wrong, empty for nothing;
// the child's answer is reported as the case's failure.

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace PNTest {

inline void RunUnprivileged(const std::function<std::string()>& check)
{
    if (geteuid() != 0) {
        const std::string failure = check();
        EXPECT_EQ(failure, "");
        return;
    }
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        std::string failure;
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            failure = "could not become nobody";
        else
            failure = check();
        if (!failure.empty())
            (void)!write(channel[1], failure.data(), failure.size());
        _exit(failure.empty() ? 0 : 1);
    }
    close(channel[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, size_t(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as nobody: " << said;
    EXPECT_EQ(said, "") << "as nobody";
}

} // namespace PNTest
