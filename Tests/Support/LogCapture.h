#pragma once
// Collects the log lines written while it lives (from any thread) instead of
// sending them to standard error.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Utils/Logging.h"

namespace PNTest {

class LogCapture {
public:
    LogCapture()
    {
        PN::SetLogSink([this](PN::LogLevel level, const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back({level, line});
        });
    }
    ~LogCapture() { PN::SetLogSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::pair<PN::LogLevel, std::string>> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // Whether a line of that level contains `text`.
    bool Has(PN::LogLevel level, const std::string& text)
    {
        for (const auto& [l, line] : Lines())
            if (l == level && line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<PN::LogLevel, std::string>> lines_;
};

} // namespace PNTest
