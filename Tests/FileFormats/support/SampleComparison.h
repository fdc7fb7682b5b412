#pragma once
// Comparing two decodings of one file, and exporting through the registry
// into a file the test can hand to outside tools.

#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"
#include "MetaData/MetaData.h"
#include "Support/RunTool.h"

#include <string>
#include <vector>

namespace PNTest {

// Empty when both hold the same count of samples and no pair differs by more
// than `tolerance`; otherwise what differs, with both decodings kept in the
// (then kept) scratch folder as raw 32-bit float files named after `name`.
std::string CompareSamples(const std::vector<float>& ours, const std::vector<float>& theirs, float tolerance,
                           ScratchFolder& folder, const std::string& name);

// Exports through the format of that name into `path` (claimed here, as the
// sample exporter claims its temporary file). The registry's result; its error
// text in `error`.
bool ExportToPath(const std::string& formatName, PN::SoundDataPtr data, const std::string& path,
                  const PN::FormatSettings& settings, const PN::MetaData& metadata, std::string* error,
                  const PN::ExportProgress& progress = {});

// A test parameter's name from a case's `name`: letters and digits kept,
// everything else '_'. For INSTANTIATE_TEST_SUITE_P(..., PNTest::CaseName()).
std::string TestNameOf(const std::string& name);
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const
    {
        return TestNameOf(info.param.name);
    }
};

} // namespace PNTest
