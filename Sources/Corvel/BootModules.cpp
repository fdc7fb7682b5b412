/*
 * Decides which static data the garbage collector scans. SnapshotBootModuleRanges lists the
 * objects loaded at that moment, one address range each, and then installs the filter
 * IsBootModuleSection, which answers each of the collector's questions by a binary search in the
 * sorted list. ScanObjectAlso inserts one more object later, under the collector's lock. While the
 * list is empty, every section is scanned.
 */
#include "Corvel/BootModules.h"

#include "Utils/Logging.h"

#include <gc/gc.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <limits>

namespace PN {

namespace {

BootModuleList& TheBootModules()
{
    // Never destroyed: the collector may still ask during the process's exit.
    static auto* list = new BootModuleList;
    return *list;
}

int AddObjectRange(dl_phdr_info* info, size_t, void* data)
{
    auto* ranges = static_cast<std::vector<AddressRange>*>(data);
    // The limits start inverted, so an object without a PT_LOAD segment keeps low above high and
    // adds no range.
    uint64_t low = std::numeric_limits<uint64_t>::max();
    uint64_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        low = std::min<uint64_t>(low, segment.p_vaddr);
        high = std::max<uint64_t>(high, segment.p_vaddr + segment.p_memsz);
    }
    // Segment addresses are relative to the load address. With dlpi_addr 0x7000 and segments at
    // 0x0 (size 0x1000) and 0x3000 (size 0x500) the range is [0x7000, 0xa500), the gap between
    // them included.
    if (low < high)
        ranges->push_back({info->dlpi_addr + low, info->dlpi_addr + high});
    // Any other value would end dl_iterate_phdr's walk after this object.
    return 0;
}

} // namespace

void BootModuleList::Add(AddressRange range)
{
    auto at = std::upper_bound(ranges_.begin(), ranges_.end(), range.start,
                               [](uint64_t a, const AddressRange& r) { return a < r.start; });
    ranges_.insert(at, range);
}

void BootModuleList::Assign(std::vector<AddressRange> ranges)
{
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.start < b.start; });
    ranges_ = std::move(ranges);
}

bool BootModuleList::ScansSection(uint64_t address) const
{
    if (ranges_.empty())
        return true;
    // Finds the last range starting at or before the address and tests that one alone, which
    // relies on sorted ranges that do not overlap. With [10, 20) and [30, 40), 15 is inside, 25
    // fails against 20, and 5 has no range before it.
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                  [](uint64_t a, const AddressRange& r) { return a < r.start; });
    return after != ranges_.begin() && address < std::prev(after)->end;
}

std::vector<AddressRange> LoadedObjectRanges()
{
    std::vector<AddressRange> ranges;
    dl_iterate_phdr(&AddObjectRange, &ranges);
    return ranges;
}

const BootModuleList& BootModules()
{
    return TheBootModules();
}

void SnapshotBootModuleRanges()
{
    auto ranges = LoadedObjectRanges();
    if (ranges.empty()) {
        PN_LOG_ERROR << "SnapshotBootModules: listing the loaded objects failed";
    } else {
        TheBootModules().Assign(std::move(ranges));
        PN_LOG_INFO << "GC static-roots policy: " << TheBootModules().Size()
                    << " boot modules stay scanned, later libraries are ignored";
    }
    // Registered even when the listing failed: the empty list then lets every section through.
    GC_register_has_static_roots_callback(&IsBootModuleSection);
}

void ScanObjectAlso(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return;
    struct Search {
        ElfW(Addr) base;
        std::vector<AddressRange> found;
    } search{map->l_addr, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_addr == s->base)
                AddObjectRange(info, size, &s->found);
            return 0;
        },
        &search);
    // Adding to an empty list would turn "scan everything" into "scan this object only".
    if (search.found.empty() || TheBootModules().Size() == 0)
        return; // everything is scanned already
    // The collector reads the list only with its lock held.
    GC_call_with_alloc_lock(
        [](void* data) -> void* {
            TheBootModules().Add(static_cast<Search*>(data)->found.front());
            return nullptr;
        },
        &search);
}

} // namespace PN

extern "C" int IsBootModuleSection(const char*, void* sectionStart, size_t)
{
    return PN::BootModules().ScansSection(reinterpret_cast<uintptr_t>(sectionStart)) ? 1 : 0;
}
