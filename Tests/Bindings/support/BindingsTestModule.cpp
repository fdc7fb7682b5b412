/*
 * Gives the binding layer something to work on: small classes, and functions whose arguments,
 * results and errors take the different shapes it has to convert. PN_SCHEME_CLASS ties each class
 * to its type record, and DefineBindingsTestModule then lists the functions under their Scheme
 * names and defines the module once. A test calls a procedure and reads its result, or asks the
 * bookkeeping here what happened behind it: counts and ids of pairs, the id of the last local
 * pair, and a trace of call wrappers. The pair counts are shared with the finaliser thread and sit
 * behind a mutex, while the trace and its switch are plain globals.
 */
#include "Bindings/support/BindingsTestModule.h"

#include "SchemeFunctions/EngineLookup.h"
#include "SchemeFunctions/WrapError.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/GuileUtils/SchemeClasses.h"

#include <libguile.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace PNTest {
namespace {

std::mutex gCountsMutex;
TestPairCounts gCounts;                    // guarded by gCountsMutex
// Ids are added and never taken out, so a test can ask about a pair long after it has gone.
std::unordered_set<int64_t> gDeletedIds;   // guarded by gCountsMutex
int64_t gNextId = 1;                       // guarded by gCountsMutex

// Counting and numbering happen under one lock, and the constructors of test_pair reach this
// through the initialiser of id. Temporaries and copies are therefore counted in made as well.
int64_t NextId()
{
    std::lock_guard<std::mutex> lock(gCountsMutex);
    ++gCounts.made;
    return gNextId++;
}

} // namespace

// Two fields; made and deleted with counts (the collector deletes owned ones
// on its finaliser thread).
struct test_pair {
    int first = 0;
    int second = 0;
    int64_t id = NextId();

    test_pair() = default;
    test_pair(int a, int b) : first(a), second(b) {}
    // Leaves id out of the list so that its initialiser runs and the copy gets an id of its own.
    // With a copied id, the second of the two destructors would count as a double deletion.
    // Declaring this constructor also means there is no implicit move constructor, so a move is a
    // counted copy.
    test_pair(const test_pair& other) : first(other.first), second(other.second) {}
    test_pair& operator=(const test_pair&) = default;
    ~test_pair()
    {
        std::lock_guard<std::mutex> lock(gCountsMutex);
        ++gCounts.deleted;
        // insert reports false when the id is already in the set, which means that this id was
        // destroyed before.
        if (!gDeletedIds.insert(id).second)
            ++gCounts.deletedTwice;
    }
};

// A class with nothing but a count of deletions, for the benchmarks.
std::atomic<int64_t> gLightDeleted{0};
struct test_light {
    int a = 0;
    int b = 0;
    // Relaxed order is enough because the number stands alone: no other data is published through
    // it.
    ~test_light() { gLightDeleted.fetch_add(1, std::memory_order_relaxed); }
};

int64_t TestLightDeleted()
{
    return gLightDeleted.load(std::memory_order_relaxed);
}

// Another class, to be refused where a test_pair is expected.
struct test_other {
    int value = 7;
};

PN::SchemeTypeRecord gTestPairRecord{"_p_test_pair", "test_pair *"};
PN::SchemeTypeRecord gTestOtherRecord{"_p_test_other", "test_other *"};
PN::SchemeTypeRecord gTestLightRecord{"_p_test_light", "test_light *"};

// Returns a copy taken under the lock, so the three numbers belong to the same moment even while
// another thread deletes pairs.
TestPairCounts CurrentTestPairCounts()
{
    std::lock_guard<std::mutex> lock(gCountsMutex);
    return gCounts;
}

} // namespace PNTest

PN_SCHEME_CLASS(PNTest::test_pair, "test_pair", &PNTest::gTestPairRecord);
PN_SCHEME_CLASS(PNTest::test_other, "test_other", &PNTest::gTestOtherRecord);
PN_SCHEME_CLASS(PNTest::test_light, "test_light", &PNTest::gTestLightRecord);

namespace PNTest {
namespace {

using PN::Self;

test_pair new_test_pair_default()
{
    return test_pair();
}

// Has a name of its own instead of overloading the default one, so that each can be handed to the
// dispatcher by its plain name.
test_pair new_test_pair_of(int first, int second)
{
    return test_pair(first, second);
}

test_light new_test_light(int a, int b)
{
    test_light light;
    light.a = a;
    light.b = b;
    return light;
}

test_other new_test_other()
{
    return test_other();
}

int test_pair_sum(Self<test_pair> self)
{
    return self->first + self->second;
}

// Takes the pair by value: the parameter is an object of its own, with its own id, and its end is
// counted in deleted.
int test_pair_sum_of_value(test_pair pair)
{
    return pair.first + pair.second;
}

// The result is a new pair with equal fields but a different id.
test_pair test_pair_copy(const test_pair& pair)
{
    return pair;
}

// Exchanges the two fields only; the id stays with the object.
void test_pair_swap(test_pair& pair)
{
    std::swap(pair.first, pair.second);
}

// A program-owned object, handed out borrowed.
test_pair* test_pair_borrowed()
{
    // Made on the first call and never deleted here, so it adds one to made and nothing to
    // deleted. Later calls return the same address.
    static test_pair* pair = new test_pair(10, 20);
    return pair;
}

test_pair* test_pair_null()
{
    return nullptr;
}

const char* test_pair_null_text()
{
    return nullptr;
}

// The overload set, given out of precedence order on purpose.
const char* set_value_string(test_pair*, const char*) { return "string"; }
// Each overload returns the name of its own parameter kind, so the result tells a test which one
// was chosen.
const char* set_value_real(test_pair*, double) { return "real"; }
const char* set_value_int(test_pair*, int) { return "int"; }
const char* set_value_bool(test_pair*, bool) { return "bool"; }
const char* set_value_pair(test_pair*, const test_pair&) { return "pair"; }

int test_add_16(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12,
                int a13, int a14, int a15, int a16)
{
    return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16;
}

int64_t test_pair_id(Self<test_pair> self)
{
    return self->id;
}

// False for a pair that still lives, and equally for an id that was never given out.
bool test_pair_id_deleted(int64_t id)
{
    std::lock_guard<std::mutex> lock(gCountsMutex);
    return gDeletedIds.count(id) != 0;
}

int64_t gLastLocalId = 0; // main thread only

int64_t test_last_local_id()
{
    return gLastLocalId;
}

SCM test_pair_counts()
{
    // The lock is already released when the Scheme values are made, so libguile never allocates or
    // raises while the mutex is held.
    TestPairCounts c = CurrentTestPairCounts();
    return scm_list_3(scm_from_int64(c.made), scm_from_int64(c.deleted), scm_from_int64(c.deletedTwice));
}

void test_throw_runtime(const char* text)
{
    throw std::runtime_error(text);
}

void test_throw_int()
{
    // An int is not a std::exception, so a handler for that type does not match it.
    throw 42;
}

// A body under WrapError with a key of its own.
void test_wrap_error(const char* key, const char* text)
{
    // The name belongs to a local string, so the pointer passed on is valid only until this
    // function is left.
    std::string name = "start-playing";
    PN::WrapError(key, name.c_str(), [&] { throw std::runtime_error(text); });
}

int test_wrap_result(int value)
{
    return PN::WrapError("pn-error", "test-wrap-result", [&] { return value * 2; });
}

// A conversion that fails in the middle of a body holding native objects: the
// error is raised once they are gone (the count of deleted pairs shows it).
int test_convert_in_body(SCM list)
{
    test_pair local(1, 2);
    // Noted before the conversion, because a failing one leaves this function without a result.
    // The test can then ask for this id and see whether local was destroyed.
    gLastLocalId = local.id;
    std::vector<std::string> texts(3, "a native object that owns memory");
    std::vector<int> numbers = PN::CatchSchemeError([&] { return PN::FromSCM<std::vector<int>>(list, 1, "test-convert-in-body"); });
    // Uses all three objects: a list of four numbers gives 1 + 4 + 3 = 8.
    return local.first + static_cast<int>(numbers.size() + texts.size());
}

std::vector<std::string> gTrace; // main thread only
bool gSuppressBody = false;

SCM test_trace()
{
    return PN::ToSCM(gTrace);
}

void test_clear_trace()
{
    gTrace.clear();
}

void test_install_call_wrappers()
{
    static std::once_flag once;
    // Nothing here removes a wrapper again, so a second installation would put each entry into the
    // trace twice.
    std::call_once(once, [] {
        PN::AddCallWrapper([](const std::function<void()>& next) {
            gTrace.push_back("A before");
            next();
            gTrace.push_back("A after");
        });
        PN::AddCallWrapper([](const std::function<void()>& next) {
            gTrace.push_back("B");
            // Not calling next leaves out everything further in, the body included. This wrapper
            // still returns normally.
            if (!gSuppressBody)
                next();
        });
    });
}

void test_suppress_body(bool suppress)
{
    gSuppressBody = suppress;
}

void test_wrapped_body()
{
    PN::WrapError("pn-error", "test-wrapped-body", [] { gTrace.push_back("body"); });
}

// Document 5 exists; no document is current.
PN::WaveViewEngine* NoCurrentEngine()
{
    return nullptr;
}
PN::WaveViewEngine* EngineOfDocument(int number)
{
    // Only the address matters: it serves as a pointer that is not null and is never read through
    // as an engine.
    static char engine;
    return number == 5 ? reinterpret_cast<PN::WaveViewEngine*>(&engine) : nullptr;
}

bool test_has_engine(int number)
{
    PN::SetDocumentEngineLookup(&NoCurrentEngine, &EngineOfDocument);
    return PN::EngineForNumber(number) != nullptr;
}

} // namespace

void DefineBindingsTestModule()
{
    // Static storage lets the lambda below use the table without capturing it.
    static const PN::SchemeProcedure procedures[] = {
        PN_SCHEME_DISPATCHER("new-test-pair", "new_test_pair", new_test_pair_default, new_test_pair_of),
        PN_SCHEME_FIELD("test-pair", "first", test_pair, first),
        PN_SCHEME_FIELD("test-pair", "second", test_pair, second),
        PN_SCHEME_CLASS_PROCEDURES("test-pair", test_pair),
        PN_SCHEME_PROCEDURE("test-pair-sum", test_pair_sum),
        PN_SCHEME_PROCEDURE("test-pair-sum-of-value", test_pair_sum_of_value),
        PN_SCHEME_PROCEDURE("test-pair-copy", test_pair_copy),
        PN_SCHEME_PROCEDURE("test-pair-swap", test_pair_swap),
        PN_SCHEME_PROCEDURE("test-pair-borrowed", test_pair_borrowed),
        PN_SCHEME_PROCEDURE("test-pair-null", test_pair_null),
        PN_SCHEME_PROCEDURE("test-pair-null-text", test_pair_null_text),
        PN_SCHEME_DISPATCHER("test-pair-set-value", "test_pair_set_value", set_value_string, set_value_real,
                             set_value_int, set_value_bool, set_value_pair),
        PN_SCHEME_PROCEDURE("new-test-other", new_test_other),
        PN_SCHEME_CLASS_PROCEDURES("test-other", test_other),
        PN_SCHEME_PROCEDURE("new-test-light", new_test_light),
        PN_SCHEME_CLASS_PROCEDURES("test-light", test_light),
        PN_SCHEME_PROCEDURE("test-add-16", test_add_16),
        PN_SCHEME_PROCEDURE("test-pair-counts", test_pair_counts),
        PN_SCHEME_PROCEDURE("test-pair-id", test_pair_id),
        PN_SCHEME_PROCEDURE("test-pair-id-deleted?", test_pair_id_deleted),
        PN_SCHEME_PROCEDURE("test-last-local-id", test_last_local_id),
        PN_SCHEME_PROCEDURE("test-throw-runtime", test_throw_runtime),
        PN_SCHEME_PROCEDURE("test-throw-int", test_throw_int),
        PN_SCHEME_PROCEDURE("test-wrap-error", test_wrap_error),
        PN_SCHEME_PROCEDURE("test-wrap-result", test_wrap_result),
        PN_SCHEME_PROCEDURE("test-convert-in-body", test_convert_in_body),
        PN_SCHEME_PROCEDURE("test-trace", test_trace),
        PN_SCHEME_PROCEDURE("test-clear-trace", test_clear_trace),
        PN_SCHEME_PROCEDURE("test-install-call-wrappers", test_install_call_wrappers),
        PN_SCHEME_PROCEDURE("test-suppress-body", test_suppress_body),
        PN_SCHEME_PROCEDURE("test-wrapped-body", test_wrapped_body),
        PN_SCHEME_PROCEDURE("test-has-engine", test_has_engine),
    };
    static std::once_flag once;
    std::call_once(once, [] { PN::DefineSchemeModule("pn bindings-test", procedures); });
}

} // namespace PNTest

// The Scheme tests' runner calls this before loading a test file.
void RegisterBindingsTestModule()
{
    PNTest::DefineBindingsTestModule();
}
