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

GtkTextView* View(wxTextCtrl* control) { return GTK_TEXT_VIEW(control->GetConnectWidget()); }
GtkTextBuffer* Buffer(wxTextCtrl* control) { return gtk_text_view_get_buffer(View(control)); }

GtkTextIter IterAt(wxTextCtrl* control, int position)
{
    GtkTextIter iter;
    gtk_text_buffer_get_iter_at_offset(Buffer(control), &iter, std::max(0, position));
    return iter;
}

struct RemoveTags {
    GtkTextBuffer* buffer;
    GtkTextIter from;
    GtkTextIter to;
};

} // namespace

int NextFormatChange(wxTextCtrl* control, int position)
{
    GtkTextIter iter = IterAt(control, position);
    gtk_text_iter_forward_to_tag_toggle(&iter, nullptr);
    return gtk_text_iter_get_offset(&iter);
}

int CharacterHeightAt(wxTextCtrl* control, int position)
{
    GtkTextIter iter = IterAt(control, position);
    GtkTextAttributes* values = gtk_text_view_get_default_attributes(View(control));
    gtk_text_iter_get_attributes(&iter, values);
    const int size = values->font ? pango_font_description_get_size(values->font) : 0;
    gtk_text_attributes_unref(values);
    return int(std::lround(size * 20.0 / PANGO_SCALE));
}

namespace {

// A tag of one height over the range, above every tag there so far.
void ApplyHeightTag(wxTextCtrl* control, const char* prefix, int from, int to, int heightTwips)
{
    GtkTextBuffer* buffer = Buffer(control);
    GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
    const std::string name = prefix + std::to_string(heightTwips);
    GtkTextTag* tag = gtk_text_tag_table_lookup(table, name.c_str());
    if (!tag)
        tag = gtk_text_buffer_create_tag(buffer, name.c_str(), "size-points", heightTwips / 20.0, nullptr);
    gtk_text_tag_set_priority(tag, gtk_text_tag_table_get_size(table) - 1);
    GtkTextIter begin = IterAt(control, from);
    GtkTextIter end = IterAt(control, to);
    gtk_text_buffer_apply_tag(buffer, tag, &begin, &end);
}

} // namespace

void SetLoadedCharacterHeight(wxTextCtrl* control, int from, int to, int heightTwips)
{
    // The toolkit's own font attributes keep whole points only.
    ApplyHeightTag(control, kLoadedTagPrefix, from, to, heightTwips);
}

void SetCharacterHeight(wxTextCtrl* control, int from, int to, int heightTwips)
{
    GtkTextBuffer* buffer = Buffer(control);
    GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
    RemoveTags remove{buffer, IterAt(control, from), IterAt(control, to)};
    gtk_text_tag_table_foreach(
        table,
        [](GtkTextTag* tag, gpointer data) {
            gchar* name = nullptr;
            g_object_get(tag, "name", &name, nullptr);
            if (name && std::strncmp(name, kHeightTagPrefix, std::strlen(kHeightTagPrefix)) == 0) {
                auto* r = static_cast<RemoveTags*>(data);
                gtk_text_buffer_remove_tag(r->buffer, tag, &r->from, &r->to);
            }
            g_free(name);
        },
        &remove);
    if (heightTwips > 0)
        ApplyHeightTag(control, kHeightTagPrefix, from, to, heightTwips);
}

namespace {
constexpr const char* kBackgroundTagPrefix = "pn-background-";
} // namespace

void SetBackground(wxTextCtrl* control, int from, int to, int rgb)
{
    GtkTextBuffer* buffer = Buffer(control);
    GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
    char name[32];
    std::snprintf(name, sizeof name, "%s%06x", kBackgroundTagPrefix, unsigned(rgb) & 0xFFFFFFu);
    GtkTextTag* tag = gtk_text_tag_table_lookup(table, name);
    if (!tag) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06x", unsigned(rgb) & 0xFFFFFFu);
        tag = gtk_text_buffer_create_tag(buffer, name, "background", colour, nullptr);
    }
    if (gtk_text_tag_get_priority(tag) != gtk_text_tag_table_get_size(table) - 1)
        gtk_text_tag_set_priority(tag, gtk_text_tag_table_get_size(table) - 1);
    GtkTextIter begin = IterAt(control, from);
    GtkTextIter end = IterAt(control, to);
    gtk_text_buffer_apply_tag(buffer, tag, &begin, &end);
}

void ClearBackgrounds(wxTextCtrl* control)
{
    GtkTextBuffer* buffer = Buffer(control);
    RemoveTags all{buffer, {}, {}};
    gtk_text_buffer_get_bounds(buffer, &all.from, &all.to);
    gtk_text_tag_table_foreach(
        gtk_text_buffer_get_tag_table(buffer),
        [](GtkTextTag* tag, gpointer data) {
            gchar* name = nullptr;
            g_object_get(tag, "name", &name, nullptr);
            if (name && std::strncmp(name, kBackgroundTagPrefix, std::strlen(kBackgroundTagPrefix)) == 0) {
                auto* r = static_cast<RemoveTags*>(data);
                gtk_text_buffer_remove_tag(r->buffer, tag, &r->from, &r->to);
            }
            g_free(name);
        },
        &all);
}

int LineStartBelowFirstVisible(wxTextCtrl* control)
{
    GtkTextView* view = View(control);
    GdkRectangle visible;
    gtk_text_view_get_visible_rect(view, &visible);
    GtkTextIter iter;
    gtk_text_view_get_line_at_y(view, &iter, visible.y, nullptr);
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
    SetVerticalScroll(control, std::max(0, location.y - visible.height / 2));
}

int VerticalScroll(wxTextCtrl* control)
{
    GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(View(control)));
    return adjustment ? int(gtk_adjustment_get_value(adjustment)) : 0;
}

void SetVerticalScroll(wxTextCtrl* control, int value)
{
    GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(View(control)));
    if (adjustment)
        gtk_adjustment_set_value(adjustment, value);
}

} // namespace PN
