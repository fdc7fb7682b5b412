/*
 * Writes the page's trace text and fixed-width status fields directly into the caller's bytes.
 * Initialize lays down the template first; the later writers overwrite only their own field and
 * rely on its labels being there. Pages too small for a status line keep just the trace.
 */
#include "Utils/CrashStatePage.h"

#include <cstdio>
#include <cstring>

namespace PN {
namespace {

const char kInitialStatus[] = "PNSTATE1 gc=00000000 in_gc=0 docs=0000 closing=0 heap_mb=000000 warns=00000000 last_warn=";

// Offsets of the fields within the status line.
constexpr size_t kGc = 12, kInGc = 27, kDocs = 34, kClosing = 47, kHeap = 57, kWarns = 70, kLastWarn = 89;

} // namespace

void CrashStatePage::Initialize()
{
    bytes_[0] = 0;
    if (!HasStatusLine())
        return;
    char* status = Status();
    // The template's 89 characters go in without their NUL; 38 warning characters and the newline
    // complete the 128.
    memcpy(status, kInitialStatus, sizeof kInitialStatus - 1);
    memset(status + kLastWarn, ' ', kWarningLength);
    status[kStatusLength - 1] = '\n';
}

void CrashStatePage::WriteTrace(const char* file, unsigned line)
{
    // On a 4096-byte page the trace gets 3968 bytes, its NUL included.
    const size_t room = HasStatusLine() ? size_ - kStatusLength : size_;
    snprintf(bytes_, room, "%s:%u", file ? file : "", line);
}

void CrashStatePage::Digits(size_t offset, size_t width, uint64_t value)
{
    char* at = Status() + offset;
    // Fills from the right: 42 in width 4 gives "0042".
    for (size_t i = width; i-- > 0; value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
}

void CrashStatePage::WriteCollections(uint32_t count)
{
    if (HasStatusLine())
        Digits(kGc, 8, count);
}

void CrashStatePage::WriteInCollection(bool running)
{
    if (HasStatusLine())
        Status()[kInGc] = running ? '1' : '0';
}

void CrashStatePage::WriteDocuments(unsigned open, unsigned closing)
{
    if (!HasStatusLine())
        return;
    // Capped, because Digits alone would show 12000 as "2000".
    Digits(kDocs, 4, open > 9999 ? 9999 : open);
    Digits(kClosing, 1, closing > 9 ? 9 : closing);
}

void CrashStatePage::WriteHeapBytes(uint64_t bytes)
{
    const uint64_t megabytes = bytes >> 20;
    if (HasStatusLine())
        Digits(kHeap, 6, megabytes > 999999 ? 999999 : megabytes);
}

void CrashStatePage::WriteWarning(uint32_t count, const char* text)
{
    if (!HasStatusLine())
        return;
    Digits(kWarns, 8, count);
    char* field = Status() + kLastWarn;
    size_t i = 0;
    for (; i < kWarningLength && text && text[i]; ++i)
        field[i] = text[i];
    // Spaces erase what a longer earlier warning left behind.
    for (; i < kWarningLength; ++i)
        field[i] = ' ';
}

void FormatCollectorWarning(const char* message, uint64_t argument, char* out, size_t capacity)
{
    if (capacity == 0)
        return;
    size_t n = 0;
    for (size_t i = 0; message && message[i] && i < 100 && n + 1 < capacity; ++i) {
        const unsigned char c = static_cast<unsigned char>(message[i]);
        // A newline in the message would otherwise split the status line.
        out[n++] = c >= 32 && c <= 126 ? static_cast<char>(c) : ' ';
    }
    static const char hex[] = "0123456789abcdef";
    const char prefix[] = " 0x";
    for (size_t i = 0; i < 3 && n + 1 < capacity; ++i)
        out[n++] = prefix[i];
    // Starts at the top four bits, so 255 ends in "ff" after fourteen zeros.
    for (int shift = 60; shift >= 0 && n + 1 < capacity; shift -= 4)
        out[n++] = hex[(argument >> shift) & 0xF];
    out[n] = 0;
}

} // namespace PN
