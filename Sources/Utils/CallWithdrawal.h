#pragma once
// A call on the main thread whose poster may stop waiting for it while it
// runs: a question put to the user on behalf of a request that has been
// answered meanwhile must not stay on screen, nor count when it is answered
// later.
//
//   Poster (any thread):  if (withdrawal->Withdraw()) ...answer without it...
//   Inside the call:      CallWithdrawalScope scope(withdrawal);   // around the call
//   A dialog it opens:    id = withdrawal->AddCloser([&] { dialog.EndModal(...); });
//                         ...modal...; RemoveCloser(id); if (!withdrawal->Commit()) ignore the answer;
//
// Withdraw and Commit exclude each other: once the call has committed to
// its answer the poster waits for it, and once it has been withdrawn an
// answer given afterwards is dropped.

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace PN {

class CallWithdrawal : public std::enable_shared_from_this<CallWithdrawal> {
public:
    // Any thread: true when the call is withdrawn (now or before); false when
    // it committed to its answer first. Withdrawing closes, on the main
    // thread, the latest dialog registered with AddCloser.
    bool Withdraw();
    // Main thread, inside the call: true when its answer still counts, and
    // from now on the poster waits for it; false once withdrawn.
    bool Commit();
    bool IsWithdrawn() const;

    // Main thread: `close` is run (on the main thread) when the call is
    // withdrawn while it is registered. An id for RemoveCloser.
    int AddCloser(std::function<void()> close);
    // Main thread. When the call has been withdrawn, the closer registered
    // before this one (if any) is run next.
    void RemoveCloser(int id);

private:
    void CloseLatest();

    enum class State { Open, Committed, Withdrawn };
    mutable std::mutex mutex_; // guards state_
    State state_ = State::Open;
    std::map<int, std::function<void()>> closers_; // main thread only
    int nextCloser_ = 1;                           // main thread only
};
using CallWithdrawalPtr = std::shared_ptr<CallWithdrawal>;

// Main thread: the withdrawal of the call that runs now, or null. A modal
// loop run inside that call hides it (CallWithdrawalScope with null), so
// that calls and events handled by the loop do not count as part of it.
CallWithdrawalPtr CurrentCallWithdrawal();

class CallWithdrawalScope {
public:
    explicit CallWithdrawalScope(CallWithdrawalPtr withdrawal);
    ~CallWithdrawalScope();
    CallWithdrawalScope(const CallWithdrawalScope&) = delete;
    CallWithdrawalScope& operator=(const CallWithdrawalScope&) = delete;

private:
    CallWithdrawalPtr previous_;
};

} // namespace PN
