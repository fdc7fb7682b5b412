/*
 * Reads and changes the formatting and scrolling of a multi-line text control through the
 * GtkTextView beneath it. Heights and backgrounds are buffer tags named by a prefix and their
 * value, so equal values share one tag and a whole kind can be found by its prefix. A tag is
 * raised to the top priority when applied, so the order of calls decides which one shows where two
 * set the same property.
 */
#include "Win/ScriptTextControl.h"

#include <gtk/gtk.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace PN {

namespace {

constexpr const char* kHeightTagPrefix = "pn-height-";
constexpr const char* kLoadedTagPrefix = "pn-size-";
constexpr const char* kBackgroundTagPrefix = "pn-background-";

GtkTextView* View(wxTextCtrl* control) { return GTK_TEXT_VIEW(control->GetConnectWidget()); }
GtkTextBuffer* Buffer(wxTextCtrl* control) { return gtk_text_view_get_buffer(View(control)); }

// The clamp matters because GTK takes offset -1 as the end of the text; an offset past the end
// also gives the end.
GtkTextIter IterAt(wxTextCtrl* control, int position)
{
    GtkTextIter iter;
    gtk_text_buffer_get_iter_at_offset(Buffer(control), &iter, std::max(0, position));
    return iter;
}

// Every tag whose name starts with `prefix`, taken off [from, to).
void RemoveTagsNamed(GtkTextBuffer* buffer, const char* prefix, GtkTextIter from, GtkTextIter to)
{
    struct Removal {
        GtkTextBuffer* buffer;
        const char* prefix;
        GtkTextIter from;
        GtkTextIter to;
    } removal{buffer, prefix, from, to};
    // Removal takes a tag off the range but leaves it in the table, so the table does not change
    // during the walk, and the iterators stay valid because no characters change. The name is a
    // copy to be freed, null for an anonymous tag.
    gtk_text_tag_table_foreach(
        gtk_text_buffer_get_tag_table(buffer),
        [](GtkTextTag* tag, gpointer data) {
            auto* r = static_cast<Removal*>(data);
            gchar* name = nullptr;
            g_object_get(tag, "name", &name, nullptr);
            if (name && std::strncmp(name, r->prefix, std::strlen(r->prefix)) == 0)
                gtk_text_buffer_remove_tag(r->buffer, tag, &r->from, &r->to);
            g_free(name);
        },
        &removal);
}

// The tag of that name (made with one property when new) over [from, to),
// above every tag there.
void ApplyTopTag(wxTextCtrl* control, const std::string& name, const char* property, const GValue* value, int from,
                 int to)
{
    GtkTextBuffer* buffer = Buffer(control);
    GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
    GtkTextTag* tag = gtk_text_tag_table_lookup(table, name.c_str());
    // The property is set only at creation, so the name must encode the value: a second use of
    // "pn-height-240" relies on the size it already has.
    if (!tag) {
        tag = gtk_text_buffer_create_tag(buffer, name.c_str(), nullptr);
        g_object_set_property(G_OBJECT(tag), property, value);
    }
    // Priorities run from 0 to the table size less one. The size is read after a new tag was
    // added, so that it counts too.
    const int top = gtk_text_tag_table_get_size(table) - 1;
    if (gtk_text_tag_get_priority(tag) != top)
        gtk_text_tag_set_priority(tag, top);
    GtkTextIter begin = IterAt(control, from);
    GtkTextIter end = IterAt(control, to);
    gtk_text_buffer_apply_tag(buffer, tag, &begin, &end);
}

void ApplyHeightTag(wxTextCtrl* control, const char* prefix, int from, int to, int heightTwips)
{
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_DOUBLE);
    // A point is 20 twips, so 250 twips become 12.5 points.
    g_value_set_double(&value, heightTwips / 20.0);
    ApplyTopTag(control, prefix + std::to_string(heightTwips), "size-points", &value, from, to);
    g_value_unset(&value);
}

} // namespace

int NextFormatChange(wxTextCtrl* control, int position)
{
    GtkTextIter iter = IterAt(control, position);
    // The result can be ignored: with no toggle ahead the iterator stands at the end, whose offset
    // is the text's length.
    gtk_text_iter_forward_to_tag_toggle(&iter, nullptr);
    return gtk_text_iter_get_offset(&iter);
}

int CharacterHeightAt(wxTextCtrl* control, int position)
{
    GtkTextIter iter = IterAt(control, position);
    // Starts from the view's defaults, which the tags at the place then override, so untagged text
    // reports the default font. Pango sizes are in 1/1024 point: 12800 gives 12800 * 20 / 1024 =
    // 250 twips.
    GtkTextAttributes* values = gtk_text_view_get_default_attributes(View(control));
    gtk_text_iter_get_attributes(&iter, values);
    const int size = values->font ? pango_font_description_get_size(values->font) : 0;
    gtk_text_attributes_unref(values);
    return int(std::lround(size * 20.0 / PANGO_SCALE));
}


// Call it before SetCharacterHeight for the same text: applied later, this tag would rank above
// that one.
void SetLoadedCharacterHeight(wxTextCtrl* control, int from, int to, int heightTwips)
{
    // The toolkit's own font attributes keep whole points only.
    ApplyHeightTag(control, kLoadedTagPrefix, from, to, heightTwips);
}

void SetCharacterHeight(wxTextCtrl* control, int from, int to, int heightTwips)
{
    // The earlier height goes first, so a height of 0 or less uncovers the loaded one.
    RemoveTagsNamed(Buffer(control), kHeightTagPrefix, IterAt(control, from), IterAt(control, to));
    if (heightTwips > 0)
        ApplyHeightTag(control, kHeightTagPrefix, from, to, heightTwips);
}

void SetBackground(wxTextCtrl* control, int from, int to, int rgb)
{
    // Eight bytes hold "#", six digits and the ending null; the mask keeps it to six digits.
    // 0xFF8000 becomes "#ff8000", and its tag name leaves out the "#".
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", unsigned(rgb) & 0xFFFFFFu);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, colour);
    ApplyTopTag(control, std::string(kBackgroundTagPrefix) + (colour + 1), "background", &value, from, to);
    g_value_unset(&value);
}

void ClearBackgrounds(wxTextCtrl* control)
{
    GtkTextBuffer* buffer = Buffer(control);
    GtkTextIter begin, end;
    gtk_text_buffer_get_bounds(buffer, &begin, &end);
    RemoveTagsNamed(buffer, kBackgroundTagPrefix, begin, end);
}

int LineStartBelowFirstVisible(wxTextCtrl* control)
{
    GtkTextView* view = View(control);
    GdkRectangle visible;
    gtk_text_view_get_visible_rect(view, &visible);
    GtkTextIter iter;
    gtk_text_view_get_line_at_y(view, &iter, visible.y, nullptr);
    // With no further display line, the end of the text is the answer.
    if (!gtk_text_view_forward_display_line(view, &iter))
        gtk_text_iter_forward_to_end(&iter);
    return gtk_text_iter_get_offset(&iter);
}

void ScrollCharacterToMiddle(wxTextCtrl* control, int position)
{
    GtkTextView* view = View(control);
    GtkTextIter iter = IterAt(control, position);
    GdkRectangle location;
    gtk_text_view_get_iter_location(view, &iter, &location);
    GdkRectangle visible;
    gtk_text_view_get_visible_rect(view, &visible);
    // Both rectangles are in buffer coordinates. With a visible height of 400, a character at y
    // 900 scrolls to 700, and one at y 100 to 0.
    SetVerticalScroll(control, std::max(0, location.y - visible.height / 2));
}

int VerticalScroll(wxTextCtrl* control)
{
    GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(View(control)));
    return adjustment ? int(gtk_adjustment_get_value(adjustment)) : 0;
}

// GTK clamps the value to the adjustment's range, so a place near the end may stay below the
// middle.
void SetVerticalScroll(wxTextCtrl* control, int value)
{
    GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(View(control)));
    if (adjustment)
        gtk_adjustment_set_value(adjustment, value);
}

} // namespace PN
