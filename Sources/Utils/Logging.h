#pragma once
// The process-wide logger. Build a record on the spot, stream text into it, and
// the line(s) are written when the record dies:
//
//   PN_LOG_ERROR << "could not open " << path;
//   PN::LogMessage().Warn().At(file, line) << "text";
//
// Lines go to standard error until start-up installs a sink.

#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <exception>

namespace PN {

// The numbers are the scripts' and the crash reporter's too.
enum class LogLevel : int { Debug = 0, Verbose = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

// "debug", "verbose", "info", "warning", "error", "fatal"; a number for a level outside them.
std::ostream& operator<<(std::ostream& out, LogLevel level);

using LogSink = std::function<void(LogLevel level, const std::string& line)>;

// Installs the sink that receives every formatted line (without its line feed).
// The sink runs under the log lock: it must not log.
void SetLogSink(LogSink sink);

// Formats and delivers `text`, one line per line feed, all stamped with one time.
void LogText(const std::string& text, const char* file, int line, LogLevel level);

// Formats one line from its parts and hands it to the sink (or standard error).
void WriteLogLine(const std::string& timeText, const std::string& lineText, const char* file, int line,
                  LogLevel level);

// The 26-character local time text "YYYY-MM-DD HH:MM:SS.uuuuuu" of now.
std::string LogTimeText();

class LogMessage {
public:
    LogMessage() = default;
    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;
    ~LogMessage();

    std::ostream& Stream() { return stream_; }

    // A null file keeps the location already set.
    LogMessage& At(const char* file, int line);

    LogMessage& Level(LogLevel level) { level_ = level; return *this; }
    LogMessage& Debug() { return Level(LogLevel::Debug); }
    LogMessage& Verbose() { return Level(LogLevel::Verbose); }
    LogMessage& Info() { return Level(LogLevel::Info); }
    LogMessage& Warn() { return Level(LogLevel::Warn); }
    LogMessage& Error() { return Level(LogLevel::Error); }
    LogMessage& Fatal() { return Level(LogLevel::Fatal); }

    // "(<dynamic type>) <what()>"
    LogMessage& operator<<(const std::exception& e);

    template <typename T>
        requires(!std::is_base_of_v<std::exception, T>)
    LogMessage& operator<<(const T& value)
    {
        stream_ << value;
        return *this;
    }
    LogMessage& operator<<(std::ostream& (*manip)(std::ostream&))
    {
        stream_ << manip;
        return *this;
    }

private:
    LogLevel level_ = LogLevel::Info;
    std::ostringstream stream_;
    const char* file_ = nullptr;
    int line_ = 0;
};

// Logs "{ name" on construction and "} name" on destruction; lines the same
// thread logs in between are indented by three more spaces.
class ScopeLog {
public:
    ScopeLog(std::string name, const char* file, int line, LogLevel level = LogLevel::Info);
    ~ScopeLog();
    ScopeLog(const ScopeLog&) = delete;
    ScopeLog& operator=(const ScopeLog&) = delete;

protected:
    struct WithThis {};
    ScopeLog(WithThis, std::string name, const void* object, const char* file, int line, LogLevel level);

private:
    std::string name_;
    const char* file_;
    int line_;
    LogLevel level_;
};

// The same, whose opening line also names the object: "{ name, this: 0x…".
class ScopeLogWithThis : public ScopeLog {
public:
    ScopeLogWithThis(std::string name, const void* object, const char* file, int line,
                     LogLevel level = LogLevel::Info);
};

// Thread facts the logger keeps; other layers (crash state, threads) reuse them.
bool IsLogMainThread();
int ThreadLogNumber(); // 0 on the main thread

// Shows `file` relative to the source tree when it lies inside it.
std::string RelativeSourcePath(const char* file);

} // namespace PN

#define PN_LOG(level) ::PN::LogMessage().Level(level).At(__FILE__, __LINE__)
#define PN_LOG_DEBUG PN_LOG(::PN::LogLevel::Debug)
#define PN_LOG_VERBOSE PN_LOG(::PN::LogLevel::Verbose)
#define PN_LOG_INFO PN_LOG(::PN::LogLevel::Info)
#define PN_LOG_WARN PN_LOG(::PN::LogLevel::Warn)
#define PN_LOG_ERROR PN_LOG(::PN::LogLevel::Error)
#define PN_LOG_FATAL PN_LOG(::PN::LogLevel::Fatal)

#define PN_SCOPE_LOG_CAT2(a, b) a##b
#define PN_SCOPE_LOG_CAT(a, b) PN_SCOPE_LOG_CAT2(a, b)
#define PN_SCOPE_LOG(name) ::PN::ScopeLog PN_SCOPE_LOG_CAT(pnScopeLog_, __LINE__)(name, __FILE__, __LINE__)
