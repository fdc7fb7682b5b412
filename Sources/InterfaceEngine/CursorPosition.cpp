/*
 * Prints the edit cursor as text and converts it to and from its saved form.
 */
#include "InterfaceEngine/CursorPosition.h"

#include "Utils/Serial.h"

#include <ostream>

namespace PN {

std::ostream& operator<<(std::ostream& out, const CursorPosition& cursor)
{
    out << cursor.Position() << " (";
    // Empty before the first channel only: position 480 with channels 0 and 1 prints "480 (0 1)",
    // and no channels "480 ()".
    const char* separator = "";
    for (int c : cursor.Channels()) {
        out << separator << c;
        separator = " ";
    }
    return out << ")";
}

void ToValue(Serial::MyValue v, const CursorPosition& cursor)
{
    v.Member("position").Set(cursor.Position());
    v.Member("channels").Set(cursor.Channels());
}

void FromValue(Serial::MyConstValue v, CursorPosition& cursor)
{
    // Read into locals first, so an exception while reading leaves the cursor unchanged.
    SampleTime position = 0;
    std::vector<int> channels;
    v.Member("position").Get(position);
    v.Member("channels").Get(channels);
    cursor = CursorPosition(position, std::move(channels));
}

} // namespace PN
