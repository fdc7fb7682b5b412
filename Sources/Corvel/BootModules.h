#pragma once
// The collector's static roots: only the static data of the libraries loaded
// when the interpreter boots is scanned. Libraries loaded later (plug-ins,
// codecs, drivers, the toolkit's own modules) hold no Scheme values, and
// scanning their data would only slow collections and keep garbage alive.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PN {

// A loaded object's address range, [start, end).
struct AddressRange {
    uint64_t start = 0;
    uint64_t end = 0;
};

class BootModuleList {
public:
    // Sorts the ranges by start.
    void Assign(std::vector<AddressRange> ranges);
    // Keeps the order.
    void Add(AddressRange range);
    // Whether a section starting at `address` is to be scanned: always when the
    // list is empty (the collector's own default), otherwise when the address
    // lies in a listed range. Only the start is examined.
    bool ScansSection(uint64_t address) const;
    size_t Size() const { return ranges_.size(); }

private:
    std::vector<AddressRange> ranges_;
};

// The objects loaded in the process now, one range per object over its loadable
// segments; empty when they cannot be listed.
std::vector<AddressRange> LoadedObjectRanges();

// The process-wide list, fixed at boot and read by the collector from any thread.
const BootModuleList& BootModules();

// At boot, in Guile mode: lists the loaded objects (an empty list when that
// fails, which scans everything) and registers IsBootModuleSection with the
// collector.
void SnapshotBootModuleRanges();

// Adds the object of a handle that dlopen returned to the scanned ones: an
// object of ours opened after the boot.
void ScanObjectAlso(void* handle);

} // namespace PN

// The collector's static-roots filter: nonzero to scan the section.
extern "C" int IsBootModuleSection(const char* moduleName, void* sectionStart, size_t sectionSize);
