#pragma once
// Unpacking a downloaded sherpa model archive (a bzip2-compressed tar whose
// entries sit in one top-level folder) into its model folder. The archive is
// decompressed here, in 64 KiB reads, and streamed into /usr/bin/tar, which
// unpacks into a fresh folder beside the model folder. Only a complete,
// checked result replaces the model folder, in one rename; anything else
// leaves the model folder and its archive as they were.

#include <cstdint>
#include <functional>
#include <string>

namespace PN {

// The program that unpacks the tar stream.
extern const char* const kTarProgram;

// Runs on the installer's worker thread (any thread will do; it blocks there
// until tar has ended). progress(done, total) reports the archive bytes read
// and returns false to cancel. On failure `error` holds the reason; on
// success the archive file has been deleted.
bool ExtractSherpaArchive(const std::string& id, const std::string& archivePath,
                          std::function<bool(uint64_t done, uint64_t total)> progress, std::string& error);

// tar's output as one line: tabs, line feeds and carriage returns become one
// space (none at the start or after another space), trailing spaces go, and
// more than 300 bytes are cut to 300 followed by "...".
std::string DigestToolOutput(const std::string& output);

} // namespace PN
