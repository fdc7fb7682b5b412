/*
 * Stores markers as nested arrays and rebuilds them, with the list forms calling the single-marker
 * forms for each element.
 */
#include "MetaData/MarkersSerial.h"

#include "Utils/Assert.h"
#include "Utils/Serial.h"

#include <stdexcept>

namespace PN {

void ToValue(Serial::MyValue v, const Marker& marker)
{
    // Passing through size 0 keeps no earlier elements in the new array.
    v.SetArraySize(0);
    v.SetArraySize(2);
    v.Element(0).Set(int64_t(marker.Position()));
    v.Element(1).Set(marker.Name());
}

void ToValue(Serial::MyValue v, const Markers& markers)
{
    v.SetArraySize(0);
    v.SetArraySize(size_t(markers.Size()));
    for (int i = 0; i < markers.Size(); ++i)
        ToValue(v.Element(size_t(i)), markers.At(i));
}

void FromValue(Serial::MyConstValue v, Marker& marker)
{
    const size_t size = v.Size();
    PN_ASSERT(size == 2).Value("a.size()", size).Msg("a.size() == 2");
    // Refuses sizes 0 and 1, which have no second element to read; size 3 goes on.
    if (size < 2)
        throw std::runtime_error("A saved marker needs a position and a name.");
    int64_t position = 0;
    std::string name;
    v.Element(0).Get(position);
    v.Element(1).Get(name);
    marker = Marker(position, std::move(name));
}

void FromValue(Serial::MyConstValue v, Markers& markers)
{
    const size_t size = v.Size();
    std::vector<Marker> read(size);
    for (size_t i = 0; i < size; ++i)
        FromValue(v.Element(i), read[i]);
    // Assigned only after every element was read, so a refused marker leaves the target unchanged.
    markers = Markers(std::move(read), false);
}

} // namespace PN
