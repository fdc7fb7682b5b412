#pragma once
// Continuous zooming and scrolling for as long as something asks for it. Held
// zoom keys and a drag held beyond the view's edge each ask through their own
// AutoZoomRequest; several may ask at once, and per kind (scroll, zoom) the
// newest request is in force. When it goes, the next newer one of that kind
// takes over, or the kind stops. Main thread only.

#include <cstdint>
#include <cstddef>
#include <vector>

namespace PN {

class AutoZoomer {
public:
    enum Kind : uint8_t { kScroll = 0, kZoom = 1 };

    struct Request {
        int id;
        uint8_t kind;
        // Scroll: pixels per second (positive towards the start). Zoom: factor per second.
        double value;
    };

    virtual ~AutoZoomer() = default;

    void AddRequest(const Request& request);
    void RemoveRequest(int id);

    virtual void DoAutoScroll(double speed) = 0;
    virtual void StopAutoScroll() = 0;
    virtual void DoAutoZoom(double speed) = 0;
    virtual void StopAutoZoom() = 0;

private:
    void Start(uint8_t kind, double value);
    void Stop(uint8_t kind);
    // The request at `index` leaves the lead of its kind: the latest earlier
    // request of that kind takes over, or the kind stops.
    void HandOver(std::size_t index);
    bool LaterHasKind(std::size_t index, uint8_t kind) const;

    // In the order in which their ids first asked.
    std::vector<Request> requests_;
};

// One asker's handle; asking again with the same handle updates its request.
class AutoZoomRequest {
public:
    explicit AutoZoomRequest(AutoZoomer* zoomer);

    void Scroll(double speed) { zoomer_->AddRequest({id_, AutoZoomer::kScroll, speed}); }
    void Zoom(double speed) { zoomer_->AddRequest({id_, AutoZoomer::kZoom, speed}); }
    void Stop() { zoomer_->RemoveRequest(id_); }
    int Id() const { return id_; }

private:
    AutoZoomer* zoomer_;
    int id_;
};

} // namespace PN
