#pragma once
// A shared value with a change signal: the document's visible area, selection,
// cursor and markers, and a few process-wide display values, are held this
// way so that every view and controller that holds a copy of the handle sees
// and announces the same changes.
//
//   PN::TrackableValue<double> zoom(1.0);
//   auto c = zoom.Observe([](const double& z) { ... });
//   zoom.Set(2.0);                         // always notifies, even when equal
//   { PN::TrackableValue<Area>::Editor e(area); e->begin = 3; }   // one notification
//
// Main thread only: slots run synchronously, in connection order.

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include <utility>

namespace PN {

template <typename T>
class TrackableValue {
    struct Impl;

public:
    using Signal = boost::signals2::signal<void(const T&)>;
    using Slot = typename Signal::slot_type;

    explicit TrackableValue(T initial = T()) : impl_(new Impl{std::move(initial), {}}) {}

    const T& Get() const { return impl_->value; }
    const T& operator*() const { return impl_->value; }
    const T* operator->() const { return &impl_->value; }

    // Stores the value and notifies, without comparing: observers hear every
    // assignment, equal or not.
    void Set(const T& value)
    {
        if (&value != &impl_->value)
            impl_->value = value;
        Notify();
    }

    // Fires the signal with the stored value.
    void Notify() { impl_->signal(impl_->value); }

    // A connection that nobody keeps lives as long as the value.
    boost::signals2::connection Observe(const Slot& slot) { return impl_->signal.connect(slot); }

    // Writes the stored value in place; notifies once when it ends, and only
    // when it was written through (non-const access).
    class Editor {
    public:
        explicit Editor(const TrackableValue& value) : impl_(value.impl_) {}
        ~Editor()
        {
            if (changed_)
                impl_->signal(impl_->value);
        }
        Editor(const Editor&) = delete;
        Editor& operator=(const Editor&) = delete;

        T& operator*() { return Value(); }
        T* operator->() { return &Value(); }
        T& Value()
        {
            changed_ = true;
            return impl_->value;
        }
        const T& Peek() const { return impl_->value; }

    private:
        boost::shared_ptr<Impl> impl_;
        bool changed_ = false;
    };

    // Same shared value.
    friend bool SameValue(const TrackableValue& a, const TrackableValue& b) { return a.impl_ == b.impl_; }

private:
    struct Impl {
        T value;
        Signal signal;
    };
    boost::shared_ptr<Impl> impl_;
};

} // namespace PN
