#pragma once
// A named worker thread with its own run loop, fed one call at a time.
//
//   PN::RunLoopThread writer_("MappedCacheCache::BGCachingThread()", NewThreadQOS::Utility);
//   writer_.Post([=] { Write(block); });
//   writer_.Flush(); // everything posted before has run
//
// Destroying it lets a running call finish; calls still queued never run.

#include <memory>
#include <source_location>
#include <string>
#include <thread>

#include <boost/function.hpp>

#include "Utils/RunLoop.h"
#include "Utils/Threads.h"

namespace PN {

class DelayedCallerProxy;

class RunLoopThread {
public:
    // Returns once the worker's loop is ready to take calls.
    RunLoopThread(std::string name, NewThreadQOS qos);
    ~RunLoopThread();
    RunLoopThread(const RunLoopThread&) = delete;
    RunLoopThread& operator=(const RunLoopThread&) = delete;

    void Post(boost::function<void()> call, std::source_location location = std::source_location::current());

    // Blocks until every call posted before it has run (or has been dropped
    // because the worker is going away); a call that threw does not hold it up.
    // On the worker itself it returns at once, since waiting there never ends.
    void Flush(std::source_location location = std::source_location::current());

    const std::string& Name() const { return name_; }
    bool IsWorkerThread() const;

private:
    std::string name_;
    std::unique_ptr<DelayedCallerProxy> proxy_;
    std::thread thread_;
    MyRunLoopPtr loop_;
};

} // namespace PN
