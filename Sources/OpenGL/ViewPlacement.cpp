/*
 * Computes the rectangles of nested rows and columns and hands them down to the views. Place walks
 * a sequence from the element appended last, giving fixed elements their natural size, until a
 * stretchable one takes the slack and the remaining elements are placed as a sequence of their
 * own. Natural sizes are read from the views during the pass, so they must be right before Place
 * is called.
 */
#include "OpenGL/ViewPlacement.h"

#include "OpenGL/OGLView.h"

#include <algorithm>

namespace PN {

namespace ViewPlacement {

void V::Place(int x, int y, int width, int height)
{
    if (!view_)
        return;
    view_->SetSize(width, height);
    view_->SetOrigin(x, y);
}

int V::Width() const { return view_ ? view_->Width() : 0; }
int V::Height() const { return view_ ? view_->Height() : 0; }

int Sequence::Flexibility() const { return element_->Flexibility() | (rest_ ? rest_->Flexibility() : 0); }

void Line::Place(int x, int y, int w, int h)
{
    Line* node = this;
    while (node) {
        // The cast holds because the constructor accepts only a Line as the preceding part.
        Line* rest = static_cast<Line*>(node->rest_);
        if (node->element_->Flexibility() & kHorizontal) {
            // Everything to its left keeps its natural width.
            const int e = rest ? rest->Width() : 0;
            // With a width of 100, a fixed 20 at the right end and 30 to the left, this element
            // gets x = 30 and width 50.
            node->element_->Place(x + e, y, w - e, h);
            if (rest)
                rest->Place(x, y, e, h);
            return;
        }
        const int e = node->element_->Width();
        node->element_->Place(x + w - e, y, e, h);
        w -= e;
        node = rest;
    }
}

int Line::Width() const { return element_->Width() + (rest_ ? rest_->Width() : 0); }
int Line::Height() const { return rest_ ? std::min(element_->Height(), rest_->Height()) : element_->Height(); }

void Column::Place(int x, int y, int w, int h)
{
    Column* node = this;
    while (node) {
        Column* rest = static_cast<Column*>(node->rest_);
        if (node->element_->Flexibility() & kVertical) {
            // Everything above it keeps its natural height.
            const int e = rest ? rest->Height() : 0;
            node->element_->Place(x, y, w, h - e);
            if (rest)
                rest->Place(x, y + h - e, w, e);
            return;
        }
        const int e = node->element_->Height();
        // The y axis points up, so the last appended element goes at y and the next one above it.
        node->element_->Place(x, y, w, e);
        y += e;
        h -= e;
        node = rest;
    }
}

int Column::Width() const { return rest_ ? std::min(element_->Width(), rest_->Width()) : element_->Width(); }
int Column::Height() const { return element_->Height() + (rest_ ? rest_->Height() : 0); }

} // namespace ViewPlacement

} // namespace PN
