/*
 * Answers questions about audio formats by searching one process-wide table of rows from the
 * front. SetFormatTable has to run before the lookups; with an empty table they log a warning and
 * return an empty or false result instead of failing.
 */
#include "WinInterface/FileTypes.h"

#include "Utils/FileUtils.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <cctype>

namespace PN {

namespace {

std::vector<FormatRow>& Rows()
{
    static std::vector<FormatRow> rows;
    return rows;
}

std::string Lower(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // plain char can yield for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

void SetFormatTable(std::vector<FormatRow> rows) { Rows() = std::move(rows); }

const std::vector<FormatRow>& FormatTable() { return Rows(); }

// Each lookup warns at its own line, so the log says which caller came too early.
std::vector<std::string> OpenableFileExtensions()
{
    if (Rows().empty())
        PN_LOG_WARN << "OpenableFileExtensions called before init.";
    std::vector<std::string> extensions;
    for (const FormatRow& row : Rows())
        extensions.push_back(row.second);
    return extensions;
}

bool IsFileTypeAudio(const std::string& path)
{
    if (Rows().empty())
        PN_LOG_WARN << "IsFileTypeAudio called before init.";
    const std::string extension = LowercaseExtension(path);
    // A path without an extension is rejected here, so it cannot match a row whose extension is
    // empty.
    if (extension.empty())
        return false;
    return std::any_of(Rows().begin(), Rows().end(), [&](const FormatRow& row) { return row.second == extension; });
}

std::string FileFormatForExtension(const std::string& extension)
{
    if (Rows().empty())
        PN_LOG_WARN << "FileFormatForExtension called before init.";
    // "WAV" becomes "wav" and can match a stored "wav"; a leading dot is not removed, so ".wav"
    // would not.
    const std::string lower = Lower(extension);
    for (const FormatRow& row : Rows())
        if (row.second == lower)
            return row.first;
    return {};
}

std::string ExtensionForFileFormat(const std::string& format)
{
    if (Rows().empty())
        PN_LOG_WARN << "ExtensionForFileFormat called before init.";
    for (const FormatRow& row : Rows())
        if (row.first == format)
            return row.second;
    return {};
}

} // namespace PN
