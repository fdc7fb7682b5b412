// The fatal-signal handler. Nothing in the handler allocates, locks or
// formats through the C library: the record is rendered beforehand into one
// of two buffers, and the handler only writes it out around the time and
// the signal's number.
#include "Platform/CrashReport/FatalSnapshot.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace PN::CrashReport {
namespace detail {
namespace {

constexpr const char* kTimeMarker = "\x01time\x01";
constexpr const char* kMessageMarker = "\x01message\x01";

struct Snapshot {
    std::string path;   // pending record's path
    std::string head;   // up to the timestamp's text
    std::string middle; // between timestamp and message
    std::string tail;
};

Snapshot gSlots[2];
std::atomic<Snapshot*> gPublished{nullptr};
std::mutex gRenderLock;
std::atomic<bool> gInstalled{false};
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction gPrevious[sizeof kSignals / sizeof kSignals[0]];

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Digits of `value`, `width` wide, into `out`; returns the end.
char* PutNumber(char* out, long value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// "YYYY-MM-DDTHH:MM:SS.uuuuuuZ" without the C library's time functions.
size_t UTCText(char* out)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    long days = static_cast<long>(now.tv_sec / 86400);
    long seconds = static_cast<long>(now.tv_sec % 86400);
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    const long era = days / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char* p = out;
    p = PutNumber(p, year, 4);
    *p++ = '-';
    p = PutNumber(p, month, 2);
    *p++ = '-';
    p = PutNumber(p, day, 2);
    *p++ = 'T';
    p = PutNumber(p, seconds / 3600, 2);
    *p++ = ':';
    p = PutNumber(p, seconds / 60 % 60, 2);
    *p++ = ':';
    p = PutNumber(p, seconds % 60, 2);
    *p++ = '.';
    p = PutNumber(p, now.tv_nsec / 1000, 6);
    *p++ = 'Z';
    return static_cast<size_t>(p - out);
}

void OnFatalSignal(int signal, siginfo_t*, void*)
{
    // One record, even when several threads fault at once.
    static std::atomic<bool> written{false};
    const Snapshot* snapshot = gPublished.load();
    if (snapshot && !written.exchange(true)) {
        const int fd = open(snapshot->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char time[40];
            char message[32] = "Fatal signal ";
            char* end = message + strlen(message);
            end = PutNumber(end, signal, signal >= 10 ? 2 : 1);
            WriteAll(fd, snapshot->head.data(), snapshot->head.size());
            WriteAll(fd, time, UTCText(time));
            WriteAll(fd, snapshot->middle.data(), snapshot->middle.size());
            WriteAll(fd, message, static_cast<size_t>(end - message));
            WriteAll(fd, snapshot->tail.data(), snapshot->tail.size());
            fsync(fd);
            close(fd);
        }
    }
    // Hand the signal on: the previous handler, or the default that ends the process.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        if (kSignals[i] == signal)
            sigaction(signal, &gPrevious[i], nullptr);
    raise(signal);
}

} // namespace

bool FatalHandlerInstalled()
{
    return gInstalled.load();
}

void PublishFatalSnapshot(const Event& event, const std::string& pendingFolder)
{
    std::lock_guard<std::mutex> guard(gRenderLock);
    if (pendingFolder.empty()) {
        gPublished.store(nullptr);
        return;
    }
    Event marked = event;
    marked.timestamp = kTimeMarker;
    marked.message = kMessageMarker;
    const std::string json = EventToJSON(marked);
    // The markers pass through the JSON writer escaped.
    const std::string time = "\\u0001time\\u0001";
    const std::string message = "\\u0001message\\u0001";
    const size_t t = json.find(time);
    const size_t m = json.find(message);
    if (t == std::string::npos || m == std::string::npos || m < t)
        return;
    Snapshot* slot = gPublished.load() == &gSlots[0] ? &gSlots[1] : &gSlots[0];
    slot->path = pendingFolder + "/" + event.id + ".json";
    slot->head = json.substr(0, t);
    slot->middle = json.substr(t + time.size(), m - t - time.size());
    slot->tail = json.substr(m + message.size());
    gPublished.store(slot);
}

} // namespace detail

void InstallFatalSignalHandler()
{
    if (detail::gInstalled.exchange(true))
        return;
    static char* stack = new char[1 << 16];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = 1 << 16;
    sigaltstack(&alternate, nullptr);
    for (size_t i = 0; i < sizeof detail::kSignals / sizeof detail::kSignals[0]; ++i) {
        struct sigaction action{};
        action.sa_sigaction = &detail::OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(detail::kSignals[i], &action, &detail::gPrevious[i]);
    }
}

} // namespace PN::CrashReport
