/*
 * Gathers native procedures in a table and defines them for Scheme in the corvel-primitive module.
 * Before that module exists, registration only fills the table; DefineCorvelPrimitiveModule then
 * defines the whole table as one batch, and later registrations are defined as they arrive. The
 * shared table, names, slots and module handle are guarded by one mutex, which is released before
 * definitions run. The remaining functions check arguments, raise errors and order overloads for
 * procedure wrappers.
 */
#include "Utils/GuileUtils/SchemeProcedures.h"

#include "Utils/Assert.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/PointerObjects.h"
#include "Utils/Logging.h"

#include <libguile.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace PN {
namespace {

std::mutex gTableMutex;
std::vector<SchemeProcedure>& Table()
{
    static std::vector<SchemeProcedure> table;
    return table;
}
// The names in Table(), guarded by gTableMutex: every start registers
// hundreds of procedures, and comparing each with all before it was a
// quarter of a million string copies before the first script line.
std::unordered_set<std::string_view>& TableNames()
{
    // The views point at the registered names' own characters, so a name must stay valid as long
    // as the program can register procedures.
    static std::unordered_set<std::string_view> names;
    return names;
}
SCM gModule = nullptr; // guarded by gTableMutex; set once
// The lazily defined procedures' slots by name, guarded by gTableMutex.
std::unordered_map<std::string_view, void**>& LazySlots()
{
    // Allocated once and never deleted, so the map outlasts the destruction of static objects at
    // exit.
    static auto* slots = new std::unordered_map<std::string_view, void**>;
    return *slots;
}
std::atomic<bool> gWindowProceduresLeftOut{false};
std::vector<const char*> gDefinedOrder; // guarded by gTableMutex

void Define(const SchemeProcedure& procedure)
{
    // Getter and setter are looked up by name in the current module, so both must be defined
    // before this entry: "point-x" needs "point-x-set" and "point-x-get" ahead of it. An unbound
    // name is a Scheme error.
    if (procedure.getter) {
        SCM getter = scm_variable_ref(scm_c_lookup(procedure.getter));
        SCM setter = scm_variable_ref(scm_c_lookup(procedure.setter));
        scm_c_define(procedure.name, scm_make_procedure_with_setter(getter, setter));
    } else {
        scm_c_define_gsubr(procedure.name, procedure.required, procedure.optional, procedure.rest ? 1 : 0,
                           procedure.function);
    }
}

const char* const kModuleOrder[] = {
#include "Utils/GuileUtils/CorvelPrimitiveNames.inc"
};

// Procedures in the module's order; names outside it after them, as added.
// Each name's place is looked up once, not at every comparison of the sort.
void SortByModuleOrder(std::vector<SchemeProcedure>& procedures)
{
    std::vector<std::pair<unsigned, size_t>> places;
    places.reserve(procedures.size());
    for (size_t i = 0; i < procedures.size(); ++i) // -1 becomes the largest
        places.emplace_back(static_cast<unsigned>(CorvelPrimitiveOrder(procedures[i].name)), i);
    // The sort is stable, so names outside the module's order, which all share one place, stay as
    // they were added: orders 7, -1, 2, -1 come out as 2, 7, -1, -1.
    std::stable_sort(places.begin(), places.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SchemeProcedure> sorted;
    sorted.reserve(procedures.size());
    for (const auto& place : places)
        sorted.push_back(procedures[place.second]);
    procedures = std::move(sorted);
}

struct Batch {
    const SchemeProcedure* first;
    size_t count;
};

// Exported in one call: a start defines hundreds of procedures, and one
// export call each was as much of the start as the toolkit's own set-up.
void DefineBatch(void* data)
{
    auto* batch = static_cast<Batch*>(data);
    for (size_t i = 0; i < batch->count; ++i)
        Define(batch->first[i]);
    SCM names = SCM_EOL;
    // Counts down because scm_cons adds at the front; with three entries it visits 2, 1, 0 and the
    // list ends up in definition order. An empty batch leaves the loop at once and exports
    // nothing.
    for (size_t i = batch->count; i-- > 0;)
        names = scm_cons(scm_from_utf8_symbol(batch->first[i].name), names);
    if (!scm_is_null(names))
        scm_call_2(scm_c_public_ref("guile", "module-export!"), scm_current_module(), names);
}

// The same for a module just made, which nothing imports or observes yet:
// each variable goes straight into the module's table and its public one.
// Through `module-define!` and `module-export!` the boot's 1,600 procedures
// took some six million instructions of every start, a script run's too.
void DefineFreshBatch(void* data)
{
    auto* batch = static_cast<Batch*>(data);
    SCM module = scm_current_module();
    SCM interface = scm_module_public_interface(module);
    // A module without a public interface has no second table to fill, so the batch takes the
    // ordinary route instead.
    if (!SCM_MODULEP(interface)) {
        DefineBatch(data);
        return;
    }
    SCM own = SCM_MODULE_OBARRAY(module);
    SCM exported = SCM_MODULE_OBARRAY(interface);
    for (size_t i = 0; i < batch->count; ++i) {
        const SchemeProcedure& procedure = batch->first[i];
        SCM value;
        if (procedure.getter) {
            // The lookup succeeds because earlier turns of this loop already put the getter and
            // setter into the module's own table.
            SCM getter = scm_variable_ref(scm_c_lookup(procedure.getter));
            SCM setter = scm_variable_ref(scm_c_lookup(procedure.setter));
            value = scm_make_procedure_with_setter(getter, setter);
        } else {
            value = scm_c_make_gsubr(procedure.name, procedure.required, procedure.optional,
                                     procedure.rest ? 1 : 0, procedure.function);
        }
        SCM name = scm_from_utf8_symbol(procedure.name);
        // One variable object goes into both tables, so a new value set through the module is also
        // what importers see.
        SCM variable = scm_make_variable(value);
        scm_hashq_set_x(own, name, variable);
        scm_hashq_set_x(exported, name, variable);
    }
    // What `module-define!` and `module-export!` end with, once for the batch.
    SCM modified = scm_c_public_ref("guile", "module-modified");
    scm_call_1(modified, module);
    scm_call_1(modified, interface);
}

} // namespace

// Each entry meets one of three ends: a name with a lazy slot only fills that slot, a known name
// is dropped, and a new one joins the table. New ones are also defined at once if the module
// exists, and only then must the caller be in Guile mode.
void AddSchemeProcedures(std::span<const SchemeProcedure> procedures)
{
    std::vector<SchemeProcedure> added;
    SCM module;
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        auto& table = Table();
        for (const SchemeProcedure& procedure : procedures) {
            // The body of a procedure defined as a jump: its slot takes it.
            if (auto lazy = LazySlots().find(procedure.name); lazy != LazySlots().end()) {
                // The release store makes all that was written before it visible to a thread that
                // reads the slot with acquire. A null function leaves the slot as it was.
                if (procedure.function)
                    __atomic_store_n(lazy->second, procedure.function, __ATOMIC_RELEASE);
                continue;
            }
            // The insertion is both the test and the record, so a name repeated within the same
            // span is caught too.
            const bool duplicate = !TableNames().emplace(procedure.name).second;
            PN_ASSERT(!duplicate).Value("procedure.name", procedure.name).Msg("registered twice; the first stays");
            if (!duplicate) {
                table.push_back(procedure);
                added.push_back(procedure);
            }
        }
        // Read under the same lock that covered the additions. If it is still null,
        // DefineCorvelPrimitiveModule has yet to publish the module and will find these entries in
        // the table; otherwise they are defined below. Each new procedure is thus defined by one
        // side only.
        module = gModule;
    }
    if (module && !added.empty()) {
        AssertGuileMode();
        SortByModuleOrder(added);
        {
            std::lock_guard<std::mutex> lock(gTableMutex);
            for (const SchemeProcedure& procedure : added)
                gDefinedOrder.push_back(procedure.name);
        }
        Batch batch{added.data(), added.size()};
        // The lambda captures nothing, as libguile takes a plain function pointer; the batch
        // travels through the data argument and lives on this frame until the call returns.
        scm_c_call_with_current_module(module, [](void* data) -> SCM {
            DefineBatch(data);
            return SCM_UNSPECIFIED;
        }, &batch);
    }
}

void AddLazySchemeProcedures(std::span<const SchemeProcedure> procedures, void** slots)
{
    // This must come before the slots are recorded. With a slot already present,
    // AddSchemeProcedures would take the entry for the procedure's body, store its function in the
    // slot and never add it to the table.
    AddSchemeProcedures(procedures);
    std::lock_guard<std::mutex> lock(gTableMutex);
    // The addresses of the slots are kept, so the array needs one element for each procedure and
    // must outlive later registrations. A name that already has a slot keeps its first one.
    for (size_t i = 0; i < procedures.size(); ++i)
        LazySlots().emplace(procedures[i].name, &slots[i]);
}

void LeaveWindowProceduresOut()
{
    gWindowProceduresLeftOut.store(true, std::memory_order_release);
}

bool WindowProceduresLeftOut()
{
    return gWindowProceduresLeftOut.load(std::memory_order_acquire);
}

std::vector<std::string> CorvelPrimitiveDefinitionOrder()
{
    std::lock_guard<std::mutex> lock(gTableMutex);
    return std::vector<std::string>(gDefinedOrder.begin(), gDefinedOrder.end());
}

std::vector<SchemeProcedure> RegisteredSchemeProcedures()
{
    std::lock_guard<std::mutex> lock(gTableMutex);
    return Table();
}

void DefineCorvelPrimitiveModule()
{
    AssertGuileMode();
    NoteGuileThread();
    std::vector<SchemeProcedure> table;
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        PN_ASSERT(!gModule).Msg("the corvel-primitive module is defined once");
        if (gModule)
            return;
        table = Table();
    }
    InitPointerRuntime();
    // Sorts only the copy. The shared table keeps its order of arrival, which the search for late
    // entries below relies on.
    SortByModuleOrder(table);
    // No lock is held while the interpreter runs.
    Batch batch{table.data(), table.size()};
    SCM module = scm_c_define_module("corvel-primitive", DefineFreshBatch, &batch);
    std::vector<SchemeProcedure> addedMeanwhile;
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        gModule = module;
        for (const SchemeProcedure& procedure : table)
            gDefinedOrder.push_back(procedure.name);
        // The table only grows at its end, so whatever lies past the size copied earlier arrived
        // while the interpreter was defining the first batch: with 10 copied and 12 there now, the
        // last two are taken.
        addedMeanwhile.assign(Table().begin() + static_cast<long>(table.size()), Table().end());
    }
    if (!addedMeanwhile.empty()) {
        SortByModuleOrder(addedMeanwhile);
        {
            std::lock_guard<std::mutex> lock(gTableMutex);
            for (const SchemeProcedure& procedure : addedMeanwhile)
                gDefinedOrder.push_back(procedure.name);
        }
        Batch late{addedMeanwhile.data(), addedMeanwhile.size()};
        // Uses DefineBatch, since the module is published by now and can no longer be treated as
        // fresh.
        scm_c_call_with_current_module(module, [](void* data) -> SCM {
            DefineBatch(data);
            return SCM_UNSPECIFIED;
        }, &late);
    }
}

int CorvelPrimitiveOrder(const char* name)
{
    static const std::unordered_map<std::string_view, int> positions = [] {
        std::unordered_map<std::string_view, int> map;
        // A name listed twice keeps its first position, because emplace does not overwrite.
        for (size_t i = 0; i < std::size(kModuleOrder); ++i)
            map.emplace(kModuleOrder[i], static_cast<int>(i));
        return map;
    }();
    auto found = positions.find(name);
    return found == positions.end() ? -1 : found->second;
}

// These procedures bypass the table, the duplicate check and the sorting. They are defined in the
// order given, so a procedure with setter must follow its getter and setter in the span.
void DefineSchemeModule(const char* moduleName, std::span<const SchemeProcedure> procedures)
{
    AssertGuileMode();
    NoteGuileThread();
    InitPointerRuntime();
    Batch batch{procedures.data(), procedures.size()};
    scm_c_define_module(moduleName, DefineBatch, &batch);
}

namespace detail {
std::atomic<NativeCallGate> gNativeCallGate{nullptr};
} // namespace detail

void SetNativeCallGate(NativeCallGate gate)
{
    detail::gNativeCallGate.store(gate, std::memory_order_release);
}

bool CorvelPrimitiveModuleDefined()
{
    std::lock_guard<std::mutex> lock(gTableMutex);
    // Stays false while the first batch is being defined, as the handle is stored only after that.
    return gModule != nullptr;
}

SCM SchemeResult<const char*>::Make(const char* value)
{
    // A null pointer reaches the scripts as #f, which keeps it distinct from an empty string.
    return value ? ToSCM(value) : SCM_BOOL_F;
}

namespace detail {

// The kind is tested before the range, and either error leaves by a Scheme throw. With limits -128
// and 127, the value 2.0 is a wrong type although it is whole, while 200 is out of range.
void CheckSigned(SCM value, int position, const char* procedure, long long min, long long max)
{
    if (!scm_is_exact_integer(value))
        scm_wrong_type_arg_msg(procedure, position, value, "exact integer");
    if (!scm_is_signed_integer(value, min, max))
        scm_out_of_range_pos(procedure, value, scm_from_int(position));
}

void CheckUnsigned(SCM value, int position, const char* procedure, unsigned long long max)
{
    if (!scm_is_exact_integer(value))
        scm_wrong_type_arg_msg(procedure, position, value, "exact integer");
    if (!scm_is_unsigned_integer(value, 0, max))
        scm_out_of_range_pos(procedure, value, scm_from_int(position));
}

void CheckReal(SCM value, int position, const char* procedure)
{
    // Exact integers and fractions count as real, so 3 and 1/2 pass as well as 0.5.
    if (!scm_is_real(value))
        scm_wrong_type_arg_msg(procedure, position, value, "real number");
}

void CheckString(SCM value, int position, const char* procedure)
{
    if (!scm_is_string(value))
        scm_wrong_type_arg_msg(procedure, position, value, "string");
}

void CheckSymbol(SCM value, int position, const char* procedure)
{
    if (!scm_is_symbol(value))
        scm_wrong_type_arg_msg(procedure, position, value, "symbol");
}

void CheckKeyword(SCM value, int position, const char* procedure)
{
    if (!scm_is_keyword(value))
        scm_wrong_type_arg_msg(procedure, position, value, "keyword");
}

bool IsExactInteger(SCM value)
{
    return scm_is_exact_integer(value);
}

bool IsReal(SCM value)
{
    return scm_is_real(value);
}

bool IsBooleanValue(SCM value)
{
    return scm_is_bool(value); // #nil included
}

bool IsString(SCM value)
{
    return scm_is_string(value);
}

bool IsSymbol(SCM value)
{
    return scm_is_symbol(value);
}

bool IsKeyword(SCM value)
{
    return scm_is_keyword(value);
}

SCM NativeErrorMessage(const std::exception& e)
{
    PN_LOG_ERROR << e;
    return ToSCM(e.what());
}

SCM UnknownNativeErrorMessage()
{
    return ToSCM("Unknown exception.");
}

// Takes only a C string and a Scheme value, so the throw abandons no C++ object in this frame.
void RaiseNativeError(const char* procedure, SCM message)
{
    // The scripts' handlers receive the key, the procedure's name, the text,
    // #f and #f: the text is the message itself, not a format.
    scm_error_scm(scm_from_utf8_symbol("pn-error"), scm_from_utf8_string(procedure), message, SCM_BOOL_F,
                  SCM_BOOL_F);
}

void CollectRestArgumentsOf(SCM rest, SCM* arguments, int count, const char* procedure)
{
    CollectRestArguments(rest, arguments, count, procedure);
}

void RaiseWrongNumberOfArgumentsOf(const char* procedure)
{
    RaiseWrongNumberOfArguments(procedure);
}

void RaiseNoMatchingMethodOf(const char* procedure, const char* nativeName)
{
    RaiseNoMatchingMethod(procedure, nativeName);
}

void SortOverloads(SchemeOverload* overloads, size_t count)
{
    std::stable_sort(overloads, overloads + count, [](const SchemeOverload& a, const SchemeOverload& b) {
        // Fewer parameters come first. Among equals the ranks are compared from the left and the
        // first difference decides, so (1, 3) precedes (2, 0).
        if (a.arity != b.arity)
            return a.arity < b.arity;
        // Both arities are equal here, so a single bound serves both rank arrays.
        for (int i = 0; i < a.arity; ++i)
            if (a.ranks[i] != b.ranks[i])
                return a.ranks[i] < b.ranks[i];
        // Equal ranks throughout mean neither comes first, and the stable sort then keeps the
        // order in which the overloads were given.
        return false;
    });
}

} // namespace detail
} // namespace PN
