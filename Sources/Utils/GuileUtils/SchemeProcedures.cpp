#include "Utils/GuileUtils/SchemeProcedures.h"

#include "Utils/Assert.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>

#include <mutex>

namespace PN {
namespace {

std::mutex gTableMutex;
std::vector<SchemeProcedure>& Table()
{
    static std::vector<SchemeProcedure> table;
    return table;
}
SCM gModule = nullptr; // guarded by gTableMutex; set once

void Define(const SchemeProcedure& procedure)
{
    scm_c_define_gsubr(procedure.name, procedure.required, procedure.optional, procedure.rest ? 1 : 0,
                       procedure.function);
    scm_c_export(procedure.name, nullptr);
}

struct Batch {
    const SchemeProcedure* first;
    size_t count;
};

void DefineBatch(void* data)
{
    auto* batch = static_cast<Batch*>(data);
    for (size_t i = 0; i < batch->count; ++i)
        Define(batch->first[i]);
}

} // namespace

void AddSchemeProcedures(std::span<const SchemeProcedure> procedures)
{
    std::vector<SchemeProcedure> added;
    SCM module;
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        auto& table = Table();
        for (const SchemeProcedure& procedure : procedures) {
            bool duplicate = false;
            for (const SchemeProcedure& known : table)
                duplicate = duplicate || std::string(known.name) == procedure.name;
            PN_ASSERT(!duplicate).Value("procedure.name", procedure.name).Msg("registered twice; the first stays");
            if (!duplicate) {
                table.push_back(procedure);
                added.push_back(procedure);
            }
        }
        module = gModule;
    }
    if (module && !added.empty()) {
        AssertGuileMode();
        Batch batch{added.data(), added.size()};
        scm_c_call_with_current_module(module, [](void* data) -> SCM {
            DefineBatch(data);
            return SCM_UNSPECIFIED;
        }, &batch);
    }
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
    // No lock is held while the interpreter runs.
    Batch batch{table.data(), table.size()};
    SCM module = scm_c_define_module("corvel-primitive", DefineBatch, &batch);
    std::vector<SchemeProcedure> addedMeanwhile;
    {
        std::lock_guard<std::mutex> lock(gTableMutex);
        gModule = module;
        addedMeanwhile.assign(Table().begin() + static_cast<long>(table.size()), Table().end());
    }
    if (!addedMeanwhile.empty()) {
        Batch late{addedMeanwhile.data(), addedMeanwhile.size()};
        scm_c_call_with_current_module(module, [](void* data) -> SCM {
            DefineBatch(data);
            return SCM_UNSPECIFIED;
        }, &late);
    }
}

void DefineSchemeModule(const char* moduleName, std::span<const SchemeProcedure> procedures)
{
    AssertGuileMode();
    NoteGuileThread();
    Batch batch{procedures.data(), procedures.size()};
    scm_c_define_module(moduleName, DefineBatch, &batch);
}

bool CorvelPrimitiveModuleDefined()
{
    std::lock_guard<std::mutex> lock(gTableMutex);
    return gModule != nullptr;
}

SCM SchemeResult<const char*>::Make(const char* value)
{
    return value ? ToSCM(value) : SCM_BOOL_F;
}

namespace detail {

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

SCM NativeErrorMessage(const char* what)
{
    return ToSCM(what);
}

void RaiseNativeError(const char* procedure, SCM message)
{
    scm_error(scm_from_utf8_symbol("pn-error"), procedure, "~A", scm_list_1(message), SCM_BOOL_F);
}

} // namespace detail
} // namespace PN
