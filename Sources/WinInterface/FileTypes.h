#pragma once
// The audio file types the scripts define: (format name, extension) rows in
// the scripts' order. Extensions are stored without a dot and in lower case;
// incoming extensions are lower-cased before comparison, format names compare
// exactly. The first matching row answers every lookup here.

#include <string>
#include <utility>
#include <vector>

namespace PN {

using FormatRow = std::pair<std::string, std::string>; // (format name, extension)

// Replaces the table (start-up fills it once).
void SetFormatTable(std::vector<FormatRow> rows);
const std::vector<FormatRow>& FormatTable();

std::vector<std::string> OpenableFileExtensions();
bool IsFileTypeAudio(const std::string& path);
std::string FileFormatForExtension(const std::string& extension);
std::string ExtensionForFileFormat(const std::string& format);

} // namespace PN
