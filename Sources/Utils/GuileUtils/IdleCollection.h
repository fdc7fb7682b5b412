#pragma once
// The interpreter's garbage collected while nobody waits on it: heavy work
// (reading a long sound) leaves the heap close to its next collection, and the
// user's first edit after it would pay for that collection. The collection is
// owed when the work ends and made once the main loop has nothing to do.
// Main thread only.
//
//   PN::OweCollection(nothingQueued);      // where the heavy work ends
//   if (!drainedAnything) PN::CollectOwedGarbage(); // the idle handler

#include <boost/function.hpp>

namespace PN {

// One of the questions whether the main thread is wanted just now (a sound
// playing or being recorded, events waiting): no collection is made while
// any says so.
void AddCollectionHold(boost::function<bool()> hold);

// Heavy work has ended: collects in the main loop's next pass when `idle`
// and nothing holds the main thread then, otherwise at the next
// CollectOwedGarbage that may.
void OweCollection(bool idle);

// The idle handler's turn, with nothing queued: the owed collection, when
// nothing holds the main thread. True when it collected.
bool CollectOwedGarbage();

} // namespace PN
