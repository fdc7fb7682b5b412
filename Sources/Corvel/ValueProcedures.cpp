// "new-point", "make-rect", "rect-union", "new-color" and the other
// procedures on the geometry and colour values.

#include "Corvel/CorvelSchemeTypes.h"

#include <mutex>

namespace PN {
namespace {

// The new_ functions are the separate forms of one Scheme name, one function per argument list,
// and are joined by a dispatcher in the table below. The make_ functions stand under a name of
// their own with one fixed argument list.
point new_point_default() { return point(); }
point new_point_xy(int x, int y) { return point(x, y); }
point make_point(int x, int y) { return point(x, y); }

size new_size_default() { return size(); }
size new_size_wh(int width, int height) { return size(width, height); }
size make_size(int width, int height) { return size(width, height); }

rect new_rect_default() { return rect(); }
rect new_rect_xywh(int x, int y, int width, int height) { return rect(x, y, width, height); }
// The third form of "new-rect", for scripts that already hold a point and a size.
rect new_rect_origin_size(point origin, size extent) { return rect(origin, extent); }
rect make_rect(int x, int y, int width, int height) { return rect(x, y, width, height); }
// A rect keeps its numbers inside its origin and size, so these getters reach through them; point
// and size have theirs as direct members and are served by the field macro instead.
int rect_x(Self<rect> self) { return self->origin.x; }
int rect_y(Self<rect> self) { return self->origin.y; }
int rect_width(Self<rect> self) { return self->size.width; }
int rect_height(Self<rect> self) { return self->size.height; }
// Returned by value: a script that changes the point it gets does not move the rect.
point rect_origin(Self<rect> self) { return self->origin; }
size rect_size(Self<rect> self) { return self->size; }
// Both arguments are taken as constant references, and the union comes back as a new rect.
rect rect_union(const rect& a, const rect& b) { return RectUnion(a, b); }

color new_color_default() { return color(); }
// Components are passed on as they come, with no clamping at this level.
color new_color_rgb(float red, float green, float blue) { return color(red, green, blue); }
color make_color(float red, float green, float blue) { return color(red, green, blue); }
float color_red_component(Self<color> self) { return self->red; }
float color_green_component(Self<color> self) { return self->green; }
float color_blue_component(Self<color> self) { return self->blue; }

} // namespace

void RegisterValueSchemeProcedures()
{
    // Static, because the registration lambda names the table without capturing it. A function
    // above reaches the scripts through its entry here.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_DISPATCHER("new-point", "new_point", new_point_default, new_point_xy),
        PN_SCHEME_FIELD("point", "x", point, x),
        PN_SCHEME_FIELD("point", "y", point, y),
        PN_SCHEME_CLASS_PROCEDURES("point", point),
        PN_SCHEME_PROCEDURE("make-point", make_point),

        PN_SCHEME_DISPATCHER("new-size", "new_size", new_size_default, new_size_wh),
        PN_SCHEME_FIELD("size", "width", size, width),
        PN_SCHEME_FIELD("size", "height", size, height),
        PN_SCHEME_CLASS_PROCEDURES("size", size),
        PN_SCHEME_PROCEDURE("make-size", make_size),

        PN_SCHEME_DISPATCHER("new-rect", "new_rect", new_rect_default, new_rect_xywh, new_rect_origin_size),
        PN_SCHEME_PROCEDURE("rect-x", rect_x),
        PN_SCHEME_PROCEDURE("rect-y", rect_y),
        PN_SCHEME_PROCEDURE("rect-width", rect_width),
        PN_SCHEME_PROCEDURE("rect-height", rect_height),
        PN_SCHEME_PROCEDURE("rect-origin", rect_origin),
        PN_SCHEME_PROCEDURE("rect-size", rect_size),
        PN_SCHEME_CLASS_PROCEDURES("rect", rect),
        PN_SCHEME_PROCEDURE("make-rect", make_rect),
        PN_SCHEME_PROCEDURE("rect-union", rect_union),

        PN_SCHEME_DISPATCHER("new-color", "new_color", new_color_default, new_color_rgb),
        PN_SCHEME_PROCEDURE("color-red-component", color_red_component),
        PN_SCHEME_PROCEDURE("color-green-component", color_green_component),
        PN_SCHEME_PROCEDURE("color-blue-component", color_blue_component),
        PN_SCHEME_CLASS_PROCEDURES("color", color),
        PN_SCHEME_PROCEDURE("make-color", make_color),
    };
    static std::once_flag once;
    // The flag makes repeated calls harmless: the table is added on the first one.
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
