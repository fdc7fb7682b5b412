#pragma once
// Native objects as Scheme values ("pointer objects").
//
// A pointer object holds a native address and the type record of its native
// type, and is of one of four kinds: borrowed (the program owns the object),
// owned (Scheme owns it: delete-X or the collector deletes it, once),
// destroyed (its object is gone; every procedure refuses it) and member
// function (no procedure makes one). A null address is never a pointer
// object: it is '(), and '() comes back as null wherever a pointer is taken.
//
// An argument is accepted only with the exact type record its parameter
// names: no type converts to another.

#include "Utils/GuileUtils/SCMFwd.h"

#include <atomic>
#include <span>

namespace PN {

// What a script-visible class attaches to its type record.
struct SchemeClassHooks {
    // The body of delete-X: deletes the object's native object and marks it
    // destroyed. Runs on the interpreter's finaliser thread for collected
    // owned objects.
    void (*destroy)(SCM object) = nullptr;
    // The GOOPS class new objects are wrapped in; null or '() when unset.
    // Kept protected from the collector while set.
    SCM goopsClass = nullptr;
};

struct SchemeTypeRecord {
    const char* mangled;  // "_p_point"
    const char* typeText; // "point *"; several forms separated by '|'
    // Read by the collector's finaliser thread as well.
    std::atomic<SchemeClassHooks*> hooks{nullptr};

    // The form behind the last '|': what the printed form shows.
    const char* DisplayName() const;
};

enum class PointerKind { NotAPointer, Borrowed, Owned, Destroyed, MemberFunction };

// ConvertPointerObject's results.
constexpr int kPointerConverted = 0;
constexpr int kPointerWrongType = -1;
constexpr int kPointerNullReference = -13;

// Sets up the four kinds in the runtime module (Swig swigrun), once per
// process, and returns that module. Guile mode.
SCM InitPointerRuntime();

// '() for a null address; otherwise a new pointer object, owned or borrowed,
// wrapped in its class's GOOPS class when one is set.
SCM NewPointerObject(void* address, SchemeTypeRecord* type, bool owned);

// The native address of `value` as a `type`. A GOOPS instance stands for its
// "swig-smob" slot. Foreign pointers of the interpreter's FFI are refused like
// any other value of another type: they carry no type to check.
int ConvertPointerObject(SCM value, void** address, const SchemeTypeRecord* type, bool noNull);

// True when a dispatcher's overload may take `value` for a parameter of `type`.
bool PointerMatches(SCM value, const SchemeTypeRecord* type, bool nullAllowed);

// Turns a borrowed or owned object into a destroyed one; anything else is
// left as it is.
void MarkPointerDestroyed(SCM value);

PointerKind PointerKindOf(SCM value); // GOOPS instances are looked through
void* PointerAddress(SCM value);
SchemeTypeRecord* PointerType(SCM value);

// The exact arguments of a procedure registered with a rest list because it
// has more parameters than the interpreter's native procedures take: too few
// or too many is the wrong-number-of-args error naming the procedure.
void CollectRestArguments(SCM rest, SCM* arguments, int count, const char* procedure);

// Attaches a class's hooks to its record (and every equivalent record
// without hooks: each record is equivalent only to itself here).
void SetTypeClassHooks(SchemeTypeRecord* type, SchemeClassHooks* hooks);

// The records of the types the corvel-primitive module passes, sorted by
// mangled name, and one of them by mangled name (null when unknown).
std::span<SchemeTypeRecord> ModuleTypeRecords();
SchemeTypeRecord* ModuleTypeRecord(const char* mangled);

// The errors of the argument checks.
[[noreturn]] void RaisePointerWrongType(SCM value, int position, const char* procedure);
// "invalid null reference for argument <position> of type '<typeText>'"
[[noreturn]] void RaiseNullReference(int position, const char* typeText, const char* procedure);
[[noreturn]] void RaiseWrongNumberOfArguments(const char* procedure);
// "No matching method for generic function `<nativeName>'"
[[noreturn]] void RaiseNoMatchingMethod(const char* procedure, const char* nativeName);

} // namespace PN
