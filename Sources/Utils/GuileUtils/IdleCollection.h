#pragma once
// The interpreter's garbage collected while nobody waits on it: heavy work
// (reading a long sound) leaves the heap close to its next collection, and the
// user's first edit after it would pay for that collection. The collection is
// owed when the work ends and made in the main loop's next pass, before what
// is posted after it, unless a document keeps time then. Main thread only.
//
//   PN::OweCollection();                    // where the heavy work ends
//   if (!drainedAnything) PN::CollectOwedGarbage(); // the idle handler

#include <boost/function.hpp>

namespace PN {

// One of the questions whether the main thread keeps time just now (a sound
// playing, being recorded or scrubbed): no collection is made while any says
// so.
void AddCollectionHold(boost::function<bool()> hold);

// Heavy work has ended: collects in a pass of its own, posted now, when
// nothing holds the main thread then, otherwise at the next
// CollectOwedGarbage that may.
void OweCollection();

// What held an owed collection back has ended (a document stopped playing
// or recording): it is tried again in a pass of its own. A script that keeps
// the main loop busy would otherwise leave it to the user's next edit.
void RetryOwedCollection();

// The idle handler's turn, with nothing queued: the owed collection, when
// nothing holds the main thread. True when it collected.
bool CollectOwedGarbage();

} // namespace PN
