/*
 * Turns log text into aligned lines of time, source location, thread, level and message.
 * LogMessage and ScopeLog hand their text to LogText, which splits it at newlines and passes each
 * piece to WriteLogLine, where one lock covers the formatting and the output to the sink or
 * stderr. Column widths are shared by the threads, while the log number and scope depth are kept
 * per thread.
 */
#include "Utils/Logging.h"

#include "Utils/Assert.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <cxxabi.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <sys/time.h>
#include <thread>
#include <typeinfo>

namespace PN {
namespace {

// Everything the logger shares lives in one object made during static
// initialisation, so the main thread is the one that ran it.
struct LoggerState {
    std::mutex lock;
    LogSink sink;
    std::thread::id mainThread = std::this_thread::get_id();
    // Both widths only grow, and are read and changed under the lock.
    size_t fileWidth = 0;
    size_t threadWidth = 4;
    // Atomic because ThreadLogNumber increments it without taking the lock.
    std::atomic<int> threadCounter{0};
};

LoggerState& State()
{
    static LoggerState* state = new LoggerState; // never destroyed: threads may log during exit
    return *state;
}
// Forces State() to run during static initialisation; otherwise the first thread to log would be
// recorded as the main one.
const bool kStateMadeAtStartup = (State(), true);

// 0 means no number has been given yet.
thread_local int tlsLogNumber = 0;
// Null until the thread opens its first ScopeLog.
thread_local std::unique_ptr<int> tlsScopeDepth;

const char* const kLevelTags[] = {"[DEBUG] ", "[VERB]  ", "[INFO]  ", "[WARN]  ", "[ERROR] ", "[FATAL] "};

const std::string& SourceRootPrefix()
{
    // The build names the tree's root: __FILE__ may be relative when a compiler
    // cache rewrites paths, so it cannot be trusted to be absolute.
    static const std::string prefix = PN_SOURCE_ROOT;
    return prefix;
}

std::string DemangledName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it is released with free.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Appends the field padded to the widest one seen so far. With width 4, "th_1" fits exactly, while
// "th_12" raises the width to 5 for later lines.
void PadTo(std::string& out, const std::string& field, size_t& width)
{
    out += field;
    if (field.size() > width)
        width = field.size();
    else
        out.append(width - field.size(), ' ');
}

} // namespace

void SetLogSink(LogSink sink)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().sink = std::move(sink);
}

bool IsLogMainThread()
{
    return std::this_thread::get_id() == State().mainThread;
}

int ThreadLogNumber()
{
    if (IsLogMainThread())
        return 0;
    // The first call on a thread takes the next number. Counting starts at 1, since 0 stands for
    // the main thread.
    if (tlsLogNumber == 0)
        tlsLogNumber = ++State().threadCounter;
    return tlsLogNumber;
}

std::string RelativeSourcePath(const char* file)
{
    if (!file)
        return {};
    std::string f(file);
    const std::string& prefix = SourceRootPrefix();
    if (!f.empty() && f[0] == '/' && f.compare(0, prefix.size(), prefix) == 0)
        return f.substr(prefix.size());
    // A path relative to the build folder ("../Sources/X.cpp") names the same file.
    size_t start = 0;
    // Strips each leading "../" or "./" in turn, so "../../Sources/X.cpp" gives "Sources/X.cpp".
    while (f.compare(start, 3, "../") == 0 || f.compare(start, 2, "./") == 0)
        start += f[start] == '.' && f[start + 1] == '/' ? 2 : 3;
    return f.substr(start);
}

std::ostream& operator<<(std::ostream& out, LogLevel level)
{
    static const char* const names[] = {"debug", "verbose", "info", "warning", "error", "fatal"};
    const int number = static_cast<int>(level);
    if (number >= 0 && number <= 5)
        return out << names[number];
    return out << number;
}

std::string LogTimeText()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    char pattern[64];
    // strftime turns "%%" into "%", which leaves "%06u" in the pattern for snprintf to fill with
    // the microseconds; 1234 becomes "001234".
    strftime(pattern, sizeof pattern, "%Y-%m-%d %H:%M:%S.%%06u", &local);
    char text[64];
    snprintf(text, sizeof text, pattern, static_cast<unsigned>(tv.tv_usec));
    return text;
}

void LogText(const std::string& text, const char* file, int line, LogLevel level)
{
    const std::string time = LogTimeText();
    std::string relative;
    if (file) {
        relative = RelativeSourcePath(file);
        // The pointer stays valid through the loop because relative lives until the function
        // returns.
        file = relative.c_str();
    }
    size_t start = 0;
    // Empty text writes nothing and a final newline adds no blank line, but "a\n\nb" gives three
    // lines. The lock is taken per line, so lines from other threads may fall between these.
    while (start < text.size()) {
        size_t feed = text.find('\n', start);
        if (feed == std::string::npos) {
            WriteLogLine(time, text.substr(start), file, line, level);
            break;
        }
        WriteLogLine(time, text.substr(start, feed - start), file, line, level);
        start = feed + 1;
    }
}

void WriteLogLine(const std::string& timeText, const std::string& lineText, const char* file, int line,
                  LogLevel level)
{
    LoggerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);

    std::string location;
    if (file) {
        location = file;
        if (line != 0)
            location += ":" + std::to_string(line);
        location += ' ';
    } else if (line != 0) {
        location = ":" + std::to_string(line) + " ";
    }

    std::string thread;
    if (!IsLogMainThread())
        thread = "th_" + std::to_string(ThreadLogNumber());

    std::string out;
    out.reserve(timeText.size() + location.size() + lineText.size() + 32);
    out += timeText;
    out += ' ';
    PadTo(out, location, state.fileWidth);
    out += ' ';
    PadTo(out, thread, state.threadWidth);
    out += ' ';
    if (const int number = static_cast<int>(level); number >= 0 && number <= 5)
        out += kLevelTags[number];
    // Three spaces for each scope open on this thread, after the level tag so that the columns
    // before it stay aligned.
    if (tlsScopeDepth)
        out.append(3 * static_cast<size_t>(std::max(0, *tlsScopeDepth)), ' ');
    out += lineText;

    if (state.sink) {
        // The sink gets the line without a newline and runs with the lock held. It must not log or
        // call SetLogSink, because the mutex is not recursive.
        state.sink(level, out);
    } else {
        out += '\n';
        fwrite(out.data(), 1, out.size(), stderr);
        fflush(stderr);
    }
}

LogMessage::~LogMessage()
{
    LogText(stream_.str(), file_, line_, level_);
}

LogMessage& LogMessage::At(const char* file, int line)
{
    // A null file leaves the earlier file and line in place.
    if (file) {
        file_ = file;
        line_ = line;
    }
    return *this;
}

LogMessage& LogMessage::operator<<(const std::exception& e)
{
    // typeid on the reference gives the dynamic type, so a caught std::runtime_error is named as
    // such.
    stream_ << "(" << DemangledName(typeid(e)) << ") " << e.what();
    return *this;
}

ScopeLog::ScopeLog(std::string name, const char* file, int line, LogLevel level)
    : name_(std::move(name)), file_(file), line_(line), level_(level)
{
    // Logged before the depth rises, so the opening brace stands at the outer level and only what
    // follows is indented.
    LogText("{ " + name_, file_, line_, level_);
    if (!tlsScopeDepth)
        tlsScopeDepth = std::make_unique<int>(1);
    else
        ++*tlsScopeDepth;
}

ScopeLog::ScopeLog(WithThis, std::string name, const void* object, const char* file, int line,
                   LogLevel level)
    : name_(std::move(name)), file_(file), line_(line), level_(level)
{
    std::ostringstream text;
    text << "{ " << name_ << ", this: " << object;
    LogText(text.str(), file_, line_, level_);
    if (!tlsScopeDepth)
        tlsScopeDepth = std::make_unique<int>(1);
    else
        ++*tlsScopeDepth;
}

ScopeLog::~ScopeLog()
{
    PN_ASSERT(tlsScopeDepth.get());
    // The depth drops before the closing line is logged, which puts "}" in the same column as its
    // "{".
    if (tlsScopeDepth)
        --*tlsScopeDepth;
    LogText("} " + name_, file_, line_, level_);
}

ScopeLogWithThis::ScopeLogWithThis(std::string name, const void* object, const char* file, int line,
                                   LogLevel level)
    : ScopeLog(WithThis{}, std::move(name), object, file, line, level)
{
}

} // namespace PN
