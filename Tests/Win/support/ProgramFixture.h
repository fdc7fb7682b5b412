#pragma once
// A scratch home for starts of the built program: per-user folders, runtime
// folder and instance names of its own, so tests run side by side.

#include "Support/RunTool.h"
#include "Win/support/RunProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace PNTest {

class ProgramHome {
public:
    ProgramHome()
    {
        static std::atomic<int> counter{0};
        instance_ = "test" + std::to_string(getpid()) + "x" + std::to_string(counter++);
        mkdir((scratch_ / "data").c_str(), 0700);
        mkdir((scratch_ / "run").c_str(), 0700);
    }
    ~ProgramHome()
    {
        for (const char* base : {"/dev/shm/PeltraneSendArgsMemory-", "/dev/shm/sem.PeltraneSendArgsSemWait-"})
            unlink((base + std::to_string(getuid()) + instance_).c_str());
    }

    std::vector<std::string> Env() const
    {
        return ChildEnvironment({{"XDG_DATA_HOME", scratch_ / "data"},
                                 {"XDG_RUNTIME_DIR", scratch_ / "run"},
                                 {"PELTRANE_INSTANCE_NAME", instance_},
                                 {"PELTRANE_SENTRY_DSN", ""},
                                 {"GDK_BACKEND", "x11"}});
    }
    std::string operator/(const std::string& name) const { return scratch_ / name; }
    std::string DataPath(const std::string& name) const { return scratch_ / ("data/Peltrane/" + name); }
    std::string MemoryObject() const
    {
        return "/dev/shm/PeltraneSendArgsMemory-" + std::to_string(getuid()) + instance_;
    }

    ProgramResult Run(std::vector<std::string> arguments, int timeoutSeconds = 60) const
    {
        arguments.insert(arguments.begin(), PN_PELTRANE);
        return RunProgram(arguments, Env(), timeoutSeconds);
    }

private:
    ScratchFolder scratch_;
    std::string instance_;
};

inline bool HaveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

} // namespace PNTest
