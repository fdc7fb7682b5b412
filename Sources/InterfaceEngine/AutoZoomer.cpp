/*
 * Keeps the list of zoom and scroll requests and decides which one drives each kind. For a kind,
 * the last entry in the list leads; adding, changing or removing an entry calls the Do and Stop
 * methods only when it affects that leader. The derived class does the actual moving.
 */
#include "InterfaceEngine/AutoZoomer.h"

#include <algorithm>

namespace PN {

namespace {
// One counter serves the handles of all zoomers, so no two handles share an id until it runs out.
int nextRequestId = 0; // main thread only
} // namespace

AutoZoomRequest::AutoZoomRequest(AutoZoomer* zoomer) : zoomer_(zoomer), id_(nextRequestId++) {}

void AutoZoomer::Start(uint8_t kind, double value)
{
    if (kind == kScroll)
        DoAutoScroll(value);
    else
        DoAutoZoom(value);
}

void AutoZoomer::Stop(uint8_t kind)
{
    if (kind == kScroll)
        StopAutoScroll();
    else
        StopAutoZoom();
}

bool AutoZoomer::LaterHasKind(size_t index, uint8_t kind) const
{
    for (size_t i = index + 1; i < requests_.size(); ++i)
        if (requests_[i].kind == kind)
            return true;
    return false;
}

void AutoZoomer::HandOver(size_t index)
{
    const uint8_t kind = requests_[index].kind;
    // Counts down from the entry just before index, testing before decrementing because size_t
    // can't go below zero.
    for (size_t i = index; i-- > 0;) {
        if (requests_[i].kind == kind) {
            Start(kind, requests_[i].value);
            return;
        }
    }
    Stop(kind);
}

void AutoZoomer::AddRequest(const Request& request)
{
    const auto it = std::find_if(requests_.begin(), requests_.end(),
                                 [&](const Request& r) { return r.id == request.id; });
    if (it == requests_.end()) {
        requests_.push_back(request);
        Start(request.kind, request.value);
        return;
    }
    const size_t index = static_cast<size_t>(it - requests_.begin());
    const uint8_t oldKind = it->kind;
    if (oldKind == request.kind) {
        // A newer request of this kind stays in force; the changed value is then only stored,
        // ready for a later hand-over.
        if (!LaterHasKind(index, request.kind))
            Start(request.kind, request.value);
    } else {
        // HandOver reads the old kind from the list, so the entry is overwritten only at the end.
        if (!LaterHasKind(index, oldKind))
            HandOver(index);
        if (!LaterHasKind(index, request.kind))
            Start(request.kind, request.value);
    }
    requests_[index] = request;
}

void AutoZoomer::RemoveRequest(int id)
{
    const auto it = std::find_if(requests_.begin(), requests_.end(), [id](const Request& r) { return r.id == id; });
    if (it == requests_.end())
        return;
    const size_t index = static_cast<size_t>(it - requests_.begin());
    // HandOver needs the entry still in place, so erasing comes after it.
    if (!LaterHasKind(index, it->kind))
        HandOver(index);
    requests_.erase(requests_.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace PN
