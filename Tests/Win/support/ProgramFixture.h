#pragma once
// A scratch home for starts of the built program: per-user folders, runtime
// folder and instance names of its own, so tests run side by side.

#include "Support/RunTool.h"
#include "Win/SendArgsIPC.h"
#include "Win/support/RunProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace PNTest {

class ProgramHome {
public:
    ProgramHome()
    {
        static std::atomic<int> counter{0};
        instance_ = "test" + std::to_string(getpid()) + "x" + std::to_string(counter++);
        for (const char* folder : {"data", "run"})
            EXPECT_EQ(mkdir((scratch_ / folder).c_str(), 0700), 0) << folder << ": " << std::strerror(errno);
    }
    ~ProgramHome()
    {
        for (const std::string& object : {MemoryObject(), DoorbellObject()})
            unlink(object.c_str());
    }

    // `more` adds to the child's environment or replaces what it names.
    std::vector<std::string> Env(const std::vector<std::pair<std::string, std::string>>& more = {}) const
    {
        std::vector<std::pair<std::string, std::string>> replaced = {{"XDG_DATA_HOME", scratch_ / "data"},
                                                                     {"XDG_RUNTIME_DIR", scratch_ / "run"},
                                                                     {"PELTRANE_INSTANCE_NAME", instance_},
                                                                     {"PELTRANE_SENTRY_DSN", ""},
                                                                     {"GDK_BACKEND", "x11"}};
        for (const auto& entry : more) {
            std::erase_if(replaced, [&](const auto& r) { return r.first == entry.first; });
            replaced.push_back(entry);
        }
        return ChildEnvironment(replaced);
    }
    std::string operator/(const std::string& name) const { return scratch_ / name; }
    std::string DataPath(const std::string& name) const { return scratch_ / ("data/Peltrane/" + name); }
    std::string MemoryObject() const
    {
        return "/dev/shm/PeltraneSendArgsMemory-" + ObjectKey() + instance_;
    }
    std::string DoorbellObject() const
    {
        return "/dev/shm/sem.PeltraneSendArgsSemWait-" + ObjectKey() + instance_;
    }

    ProgramResult Run(std::vector<std::string> arguments, int timeoutSeconds = 60) const
    {
        arguments.insert(arguments.begin(), PN_PELTRANE);
        return RunProgram(arguments, Env(), timeoutSeconds);
    }

private:
    // The user and session part of the hand-over objects' names, for a child
    // with this process's display and home folder.
    static std::string ObjectKey()
    {
        return std::to_string(getuid()) + "-" + PN::SendArgsSessionKey(std::getenv("DISPLAY"), std::getenv("HOME"));
    }

    ScratchFolder scratch_;
    std::string instance_;
};

inline bool HaveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

} // namespace PNTest
