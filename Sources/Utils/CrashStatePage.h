#pragma once
// The byte layout of the crash-state page: a trace area at the start (the
// running main-thread call's "file:line", NUL-terminated, empty when none runs)
// and a 128-byte status line at the end:
//
//   PNSTATE1 gc=00000000 in_gc=0 docs=0000 closing=0 heap_mb=000000 warns=00000000 last_warn=<38 chars>\n
//
// Every write stores bytes in place without allocating, so the writers may run
// inside the garbage collector. Numbers wider than their field keep their last
// digits.

#include <cstddef>
#include <cstdint>
#include <string>

namespace PN {

class CrashStatePage {
public:
    static constexpr size_t kStatusLength = 128;
    static constexpr size_t kWarningLength = 38;

    // A page over `size` bytes at `bytes` (not owned). The status line exists
    // only when the page has at least 256 bytes.
    CrashStatePage(char* bytes, size_t size) : bytes_(bytes), size_(size) {}

    bool HasStatusLine() const { return size_ >= 256; }
    // The installation state: an empty trace and the initial status line.
    void Initialize();

    // "file:line", cut so that it never reaches the status line.
    void WriteTrace(const char* file, unsigned line);
    void ClearTrace() { bytes_[0] = 0; }

    void WriteCollections(uint32_t count);
    void WriteInCollection(bool running);
    void WriteDocuments(unsigned open, unsigned closing);
    void WriteHeapBytes(uint64_t bytes);
    void WriteWarning(uint32_t count, const char* text);

private:
    char* Status() const { return bytes_ + size_ - kStatusLength; }
    void Digits(size_t offset, size_t width, uint64_t value);

    char* bytes_;
    size_t size_;
};

// The text kept for a collector warning: the message's first 100 characters,
// each one outside 32..126 turned into a space, then " 0x" and the argument as
// 16 lower-case hexadecimal digits. Writes at most `capacity` - 1 characters
// and a NUL into `out`; allocates nothing.
void FormatCollectorWarning(const char* message, uint64_t argument, char* out, size_t capacity);

} // namespace PN
