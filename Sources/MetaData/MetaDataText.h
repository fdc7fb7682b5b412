#pragma once
// The tags as readable UTF-8 text, one line per item: the six text fields
// ("(none)" when empty), the track line when a number or count is set, and
// the picture's type and size when it has a valid picture.

#include <iosfwd>

namespace PN {

class MetaData;

std::ostream& PrintMetaData(std::ostream& out, const MetaData& metadata);

} // namespace PN
