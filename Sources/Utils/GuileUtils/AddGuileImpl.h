#pragma once
// A call that runs in Guile mode whatever mode its caller is in, with its
// string argument copied in, so it can be posted to another thread or run
// later:
//
//   PN::AddGuileImpl load(&PN::LoadSchemeFile, path);
//   PN::MainThreadCaller().Call(load);

#include <string>

namespace PN {

class AddGuileImpl {
public:
    using Function = void (*)(const std::string&);
    AddGuileImpl(Function function, std::string argument)
        : function_(function), argument_(std::move(argument)) {}

    // Runs the bound call inside scm_with_guile; its result is dropped.
    void operator()() const;

    // The plain call, for the thunk that runs it already in Guile mode.
    void CallBound() const { function_(argument_); }

private:
    Function function_;
    std::string argument_;
};

// In Guile mode: loads a Scheme source file (scm_c_primitive_load) and drops
// its value. A Scheme error raises as usual.
void LoadSchemeFile(const std::string& path);

// Guile-mode thunks for scm_with_guile: the first runs the AddGuileImpl it is
// given; the second runs a stored (name, count, array) call.
void* AddGuileImplThunk(void* addGuileImpl);

struct StringArgsCall {
    void (*function)(const char* name, int argc, char** argv);
    const char* name;
    int argc;
    char** argv;
};
void* StringArgsCallThunk(void* stringArgsCall);

} // namespace PN
