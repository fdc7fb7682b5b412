#pragma once
// What every export of a node shares, whether the scripts wait for it or a
// saving task runs it: the node's samples with the metadata they are written
// with, the two maps that keep a movie's picture in step with an edited
// node, and the rule by which an export's failure becomes a text.

#include "EffectStack/SoundEffect.h"
#include "FileFormats/Video/MovieExport.h"

#include <cxxabi.h>
#include <optional>
#include <string>

namespace PN {

// The metadata a node is exported with: its imported format's, with the
// node's markers. On the thread that owns the node (the main thread): the
// node computes its marker list lazily, and the document's engine may do so
// at any time there.
MetaData ExportMetaData(const SoundEffectPtr& node);

struct PreparedExport {
    SoundDataPtr data;
    MetaData metadata;
};

// On the exporting thread: the node's samples, and `metadata` with its time
// reference moved from the imported rate to the samples' rate.
PreparedExport PrepareExport(const SoundEffectPtr& node, MetaData metadata);

// Both maps relate `node`'s timeline to that of the node of `date` (the
// movie's sound as it was imported, at `importedRate` frames a second).
// The time map takes an output time to the source time shown then, −1 when
// that moment is no part of the source; the frame map gives each source
// frame time that still appears its output time, with the frame's index.
VideoTimeMap MovieTimeMap(int date, double importedRate, const SoundEffectPtr& node);
VideoFrameMap MovieFrameMap(int date, double importedRate, const SoundEffectPtr& node);

namespace detail {
// e null: an exception that is no std::exception.
void LogExportFailure(const char* where, const std::exception* e);
} // namespace detail

// Runs an export; nothing when it returned, else the text of what it threw,
// logged at the error level as "<where>(<type>) <text>". Exceptions that are
// no std::exception give "Unknown exception."; a thread's forced unwind goes on.
template <typename F>
std::optional<std::string> ExportFailure(const char* where, F&& body)
{
    try {
        body();
        return std::nullopt;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        detail::LogExportFailure(where, &e);
        return std::string(e.what());
    } catch (...) {
        detail::LogExportFailure(where, nullptr);
        return std::string("Unknown exception.");
    }
}

} // namespace PN
