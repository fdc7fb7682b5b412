// Every procedure of the program's corvel-primitive, called with what its
// parameters refuse (by procedures.tsv): a Scheme error, never a crash, and
// never its body running on a refused value.

#include "Bindings/programs/ProgramHarness.h"
#include "Bindings/support/ProcedureTable.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <gtest/gtest.h>
#include <libguile.h>

#include <iostream>
#include <map>
#include <optional>
#include <set>

namespace PNTest {
namespace {

struct Outcome {
    bool raised = false;
    std::string key;
    SCM arguments = SCM_EOL;
};

struct Call {
    SCM procedure;
    SCM arguments;
    Outcome* outcome;
};

Outcome Apply(SCM procedure, SCM arguments)
{
    Outcome outcome;
    Call call{procedure, arguments, &outcome};
    scm_internal_catch(
        SCM_BOOL_T,
        [](void* data) -> SCM {
            auto* c = static_cast<Call*>(data);
            return scm_apply_0(c->procedure, c->arguments);
        },
        &call,
        [](void* data, SCM key, SCM arguments) -> SCM {
            auto* c = static_cast<Call*>(data);
            c->outcome->raised = true;
            c->outcome->key = scm_is_symbol(key) ? PN::FromSCM<std::string>(scm_symbol_to_string(key)) : "?";
            c->outcome->arguments = arguments;
            return SCM_UNSPECIFIED;
        },
        &call);
    return outcome;
}

SCM Value(const char* expression)
{
    return scm_c_eval_string(expression);
}

// An integer the body converts itself (a frame count, seconds): a wrong value
// may meet an early return (a number that names no document), but when it is
// refused, the error names the procedure and the argument like the wrapper's.
bool ConvertedByTheBody(const std::string& type)
{
    return type == "SCM:frames" || type == "SCM:int";
}

// What a parameter of this type takes, and what it refuses (or, for SCM
// parameters, a value of the wrong shape); no value when none can be made.
std::optional<SCM> Accepted(const std::string& type)
{
    if (type == "int")
        return Value("0");
    if (type == "double" || type == "float")
        return Value("0.5");
    if (type == "bool")
        return Value("#f");
    if (type == "string")
        return Value("\"\"");
    if (type == "SCM:symbol")
        return Value("'default");
    if (type == "SCM:keyword")
        return Value("#:info");
    if (ConvertedByTheBody(type))
        return Value("0");
    if (type == "SCM:proc" || type == "SCM:thunk")
        return Value("(lambda args #f)");
    if (type.rfind("SCM", 0) == 0)
        return Value("'()");
    return std::nullopt; // a class: no object of it can be made here yet
}

SCM Refused(const std::string& type)
{
    if (type == "int" || type == "double" || type == "float")
        return Value("\"not a number\"");
    if (type == "string")
        return Value("42");
    if (type == "bool")
        return Value("'anything");
    if (type == "SCM:symbol" || type == "SCM:keyword" || type == "SCM:proc" || type == "SCM:thunk")
        return Value("42");
    if (type.rfind("SCM", 0) == 0)
        return Value("#(a vector)");
    return Value("'not-an-object");
}

// One live object of each class the program's procedures can make, by class
// name; a class whose maker fails here (no plug-in, no synthesizer) is left out.
std::map<std::string, SCM> LiveObjects()
{
    static const std::pair<const char*, const char*> makers[] = {
        {"point", "(new-point)"},
        {"size", "(new-size)"},
        {"rect", "(new-rect)"},
        {"color", "(new-color)"},
        {"image", "(new-image)"},
        {"view", "(new-view)"},
        {"window", "(new-window)"},
        {"selection", "(new-selection)"},
        {"sound_effect", "(silence-effect 8000.0 1 16)"},
        {"sound_effect_weak", "(new-sound-effect-weak)"},
        {"audio_device", "(new-audio-device)"},
        {"speech_channel", "(new-speech-channel)"},
        {"audio_unit_component", "(get-effect-component 0)"},
        {"audio_unit", "(audio-unit-component-make-audio-unit (get-effect-component 0))"},
        {"wave_generator_params", "(new-wave-generator-params 'sine 440.0 440.0 0.5 #f)"},
        {"sound_level_analyze", "(new-sound-level-analyze)"},
    };
    std::map<std::string, SCM> objects;
    for (const auto& [name, maker] : makers) {
        const Outcome made = Apply(scm_c_eval_string((std::string("(lambda () ") + maker + ")").c_str()), SCM_EOL);
        if (made.raised)
            continue;
        SCM object = scm_c_eval_string(maker);
        if (!scm_is_null(object))
            objects[name] = scm_gc_protect_object(object);
    }
    return objects;
}

// The class a parameter takes ("view*", "view&", "view" give "view").
std::string ClassOf(const std::string& type)
{
    std::string name = type;
    while (!name.empty() && (name.back() == '*' || name.back() == '&'))
        name.pop_back();
    return name;
}

std::string Text(SCM value)
{
    return PN::FromSCM<std::string>(scm_simple_format(SCM_BOOL_F, scm_from_utf8_string("~s"), scm_list_1(value)));
}

const std::set<std::string> kArgumentErrors = {"wrong-type-arg", "out-of-range", "misc-error", "wrong-number-of-args"};

TEST(WrongTypes, EveryRegisteredProcedureRefusesWhatItsParametersRefuse)
{
    const std::vector<ProcedureRow> rows = LoadProcedureTable();
    int tried = 0;
    int procedures = 0;
    PN::WithGuile([&] {
        SCM module = scm_c_resolve_module("corvel-primitive");
        const std::map<std::string, SCM> live = LiveObjects();
        std::set<std::string> defined;
        for (const std::string& name : PN::CorvelPrimitiveDefinitionOrder())
            defined.insert(name);

        for (const ProcedureRow& row : rows) {
            if (row.kind == "with-setter")
                continue;
            ++procedures;
            if (!defined.count(row.name)) {
                ADD_FAILURE() << row.name << " is not defined";
                continue;
            }
            SCM procedure = scm_variable_ref(scm_c_module_lookup(module, row.name.c_str()));
            auto expectRefused = [&](SCM arguments, const std::string& what) {
                ++tried;
                const Outcome outcome = Apply(procedure, arguments);
                EXPECT_TRUE(outcome.raised) << row.name << " " << what << ": returned normally for " << Text(arguments);
                if (outcome.raised) {
                    EXPECT_TRUE(kArgumentErrors.count(outcome.key))
                        << row.name << " " << what << ": raised " << outcome.key << " " << Text(outcome.arguments);
                }
                return outcome;
            };

            size_t longest = 0;
            for (const auto& overload : row.overloads)
                longest = std::max(longest, overload.size());
            SCM tooMany = SCM_EOL;
            for (size_t i = 0; i <= longest; ++i)
                tooMany = scm_cons(Value("0"), tooMany);
            const Outcome outcome = expectRefused(tooMany, "with one argument too many");
            EXPECT_EQ(outcome.key, "wrong-number-of-args") << row.name;

            if (row.kind == "dispatcher") {
                // Symbols match no overload unless one takes SCM throughout.
                for (const auto& overload : row.overloads) {
                    bool takesAnything = true;
                    for (const std::string& type : overload)
                        takesAnything = takesAnything && type.rfind("SCM", 0) == 0;
                    if (overload.empty() || takesAnything)
                        continue;
                    SCM symbols = SCM_EOL;
                    for (size_t i = 0; i < overload.size(); ++i)
                        symbols = scm_cons(Value("'no-such-thing"), symbols);
                    expectRefused(symbols, "with symbols");
                }
                continue;
            }

            const std::vector<std::string>& parameters = row.overloads.front();
            if (row.kind == "rest-16")
                expectRefused(scm_cdr(scm_cdr(tooMany)), "with one argument too few");
            // Each parameter refused in turn, the others given what they take.
            // Live objects are given only where the refusal comes before
            // the body: a body never runs on them with a value of the wrong
            // shape (it might open a panel and wait for an answer).
            for (size_t i = 0; i < parameters.size(); ++i) {
                SCM arguments = SCM_EOL;
                bool reachable = true;
                for (size_t j = parameters.size(); j-- > 0;) {
                    auto object = live.find(ClassOf(parameters[j]));
                    if (j == i) {
                        arguments = scm_cons(Refused(parameters[j]), arguments);
                    } else if (std::optional<SCM> accepted = Accepted(parameters[j])) {
                        arguments = scm_cons(*accepted, arguments);
                    } else if (object != live.end() &&
                               (IsCheckedParameter(parameters[i]) || ConvertedByTheBody(parameters[i]))) {
                        arguments = scm_cons(object->second, arguments);
                    } else {
                        reachable = reachable && j > i; // refused before the class argument is looked at
                        arguments = scm_cons(Refused(parameters[j]), arguments);
                    }
                }
                if (!reachable)
                    continue;
                const std::string what = "refusing argument " + std::to_string(i + 1) + " (" + parameters[i] + ")";
                Outcome refused;
                if (IsCheckedParameter(parameters[i])) {
                    refused = expectRefused(arguments, what);
                } else {
                    ++tried; // never a crash
                    refused = Apply(procedure, arguments);
                    if (!ConvertedByTheBody(parameters[i]))
                        continue;
                }
                if (refused.key == "wrong-type-arg" || refused.key == "out-of-range") {
                    // The error names the procedure the script called.
                    SCM subr = scm_car(refused.arguments);
                    EXPECT_EQ(scm_is_string(subr) ? PN::FromSCM<std::string>(subr) : Text(subr), row.name)
                        << what << ": " << Text(refused.arguments);
                }
                if (refused.key == "wrong-type-arg") {
                    SCM details = scm_caddr(refused.arguments);
                    if (scm_is_pair(details) && scm_is_exact_integer(scm_car(details))) {
                        EXPECT_EQ(scm_to_int(scm_car(details)), static_cast<int>(i + 1)) << row.name << " " << what;
                    }
                }
            }
        }
    });
    std::cout << "procedures tried: " << procedures << "; calls: " << tried << std::endl;
    EXPECT_EQ(procedures, 641);
}

} // namespace
} // namespace PNTest

int main(int argc, char** argv)
{
    PNTest::RunInProgram(argc, argv);
}
