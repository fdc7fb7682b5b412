/*
 * Compares two decodings sample by sample and exports sound data into a newly created file. A
 * comparison that finds a difference leaves both decodings on disk for inspection, while a match
 * writes nothing. The name helper turns free text into something usable as a test name.
 */
#include "FileFormats/support/SampleComparison.h"

#include "Utils/FDHandle.h"

#include <cctype>
#include <cmath>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>

namespace PNTest {

std::string CompareSamples(const std::vector<float>& ours, const std::vector<float>& theirs, float tolerance,
                           ScratchFolder& folder, const std::string& name)
{
    std::ostringstream text;
    size_t differing = 0, first = 0;
    double largest = 0;
    const size_t common = std::min(ours.size(), theirs.size());
    for (size_t i = 0; i < common; ++i) {
        const double difference = std::fabs(double(ours[i]) - double(theirs[i]));
        // Written as a negation so that a NaN difference counts as differing, since comparisons
        // with NaN are false. The count is still 0 at the first hit, which records its index.
        if (!(difference <= tolerance) && differing++ == 0)
            first = i;
        largest = std::max(largest, difference);
    }
    if (ours.size() != theirs.size())
        text << ours.size() << " samples against " << theirs.size() << "; ";
    if (differing > 0)
        text << differing << " differ, first at sample " << first << ": " << ours[first] << " against "
             << theirs[first] << ", largest difference " << largest << "; ";
    if (text.str().empty())
        return {};
    const auto bytes = [](const std::vector<float>& samples) {
        return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    };
    WriteFile(folder / (name + ".decoded.f32"), bytes(ours));
    WriteFile(folder / (name + ".expected.f32"), bytes(theirs));
    folder.Keep();
    text << "decoded " << folder / (name + ".decoded.f32") << ", expected " << folder / (name + ".expected.f32");
    return text.str();
}

bool ExportToPath(const std::string& formatName, PN::SoundDataPtr data, const std::string& path,
                  const PN::FormatSettings& settings, const PN::MetaData& metadata, std::string* error,
                  const PN::ExportProgress& progress)
{
    // O_EXCL makes the open fail when the path already exists, so each export needs a fresh path.
    // That failure throws, whereas a failed export returns false.
    PN::FDHandle file(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.Valid())
        throw std::runtime_error("cannot create " + path);
    return PN::ExportWithFileFormat(formatName, std::move(data), path, PN::ExportTarget{file.FD(), path}, settings,
                                    metadata, progress, error);
}

std::string TestNameOf(const std::string& name)
{
    std::string slug = name;
    // Different names can end up equal: "a-b" and "a b" both give "a_b". The cast is needed
    // because isalnum is undefined for negative char values.
    for (char& ch : slug)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return slug;
}

} // namespace PNTest
