// The module (pn test-support): native helpers that Scheme tests use to reach
// the call protocol, the conversions, the log and the crash-report context.

#include "SchemeRunner/TestSupport.h"

#include "Platform/CrashReport/CrashReport.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/NamedValues.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/MCEnsemble.h"
#include "Utils/Preferences.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"

#include <libguile.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

namespace PN::TestSupport {
namespace {

// Lines still arrive while the process ends (a cache file released by an
// exit-time destructor logs its closing), so the store outlives every static.
struct SchemeTestLog {
    // Guards lines. The log sink, captured-log and clear-captured-log all take it, since the sink
    // may run on a thread other than the interpreter's.
    std::mutex mutex;
    std::vector<std::string> lines;
};
// The pointer is set up on first use, which C++ makes safe against two threads arriving together,
// and the object is never deleted, so a reference stays valid even in exit-time destructors.
SchemeTestLog& TheSchemeTestLog()
{
    static auto* log = new SchemeTestLog;
    return *log;
}

// ---------------------------------------------------------------- the call protocol

template <typename R>
SCM CallWithArguments(const GuileCallSite& site, const std::vector<SCM>& a)
{
    // Takes the arguments as a pack so that one body serves each argument count. The void case
    // needs its own branch because there is no result to hand to ToSCM; it answers the unspecified
    // value instead.
    auto call = [&](auto... args) -> SCM {
        if constexpr (std::is_void_v<R>) {
            CallGuile(site, args...);
            return SCM_UNSPECIFIED;
        } else {
            return ToSCM(CallGuile<R>(site, args...));
        }
    };
    // The pack's size must be known at compile time, so the run-time count is matched to one
    // instantiation per case. With a list of two, call(a[0], a[1]) is chosen. Allowing a fourth
    // argument needs another case here. scm_misc_error does not return, so the default case yields
    // no value.
    switch (a.size()) {
    case 0: return call();
    case 1: return call(a[0]);
    case 2: return call(a[0], a[1]);
    case 3: return call(a[0], a[1], a[2]);
    default: scm_misc_error("call-guile", "At most three arguments.", SCM_EOL);
    }
}

// (call-guile result-type procedure-or-name arguments): CallGuile<result-type>.
SCM call_guile(const GuileSymbol& type, SCM procedure, SCM arguments)
{
    // A Scheme string selects a call by name, and another value is passed on as the procedure
    // itself, so both kinds of call site can be tested through one entry.
    const std::string name = scm_is_string(procedure) ? FromSCM<std::string>(procedure) : std::string();
    // The site is built from a pointer into name, which therefore has to stay alive until the call
    // below has finished.
    const GuileCallSite site = name.empty() ? GuileCallSite(procedure) : GuileCallSite(name.c_str());
    const auto args = FromSCM<std::vector<SCM>>(arguments, 3, "call-guile");
    // CallGuile's result type is a template argument, so each type a test may ask for has its own
    // instantiation here, found by its Scheme name. A further result type needs a further row.
    static const std::map<std::string, SCM (*)(const GuileCallSite&, const std::vector<SCM>&)> calls = {
        {"void", CallWithArguments<void>},
        {"bool", CallWithArguments<bool>},
        {"int", CallWithArguments<int>},
        {"int64", CallWithArguments<int64_t>},
        {"double", CallWithArguments<double>},
        {"string", CallWithArguments<std::string>},
        {"symbol", CallWithArguments<GuileSymbol>},
        {"scm", CallWithArguments<SCM>},
        {"protected", CallWithArguments<ProtectedSCM>},
    };
    auto it = calls.find(type.Name());
    // A misspelt type is refused here, before the procedure under test has been called.
    if (it == calls.end())
        throw std::runtime_error("unknown result type " + type.Name());
    return it->second(site, args);
}

SCM guile_call_stack()
{
    return ToSCM(GuileCallStack());
}

// ("stack" . depth) of the crash reporter's "guile" context, or #f.
SCM guile_crash_context()
{
    const auto contexts = CrashReport::Contexts();
    auto it = contexts.find("guile");
    // No "guile" context is an ordinary answer, which a test can check for, and not an error.
    if (it == contexts.end())
        return SCM_BOOL_F;
    const auto& object = it->second;
    // std::get demands the exact type held: the stack as std::string and the depth as int64_t. If
    // the reporter stored the depth as another integer type, this would throw rather than convert.
    const std::string stack = std::get<std::string>(object.at("stack"));
    const int64_t depth = std::get<int64_t>(object.at("depth"));
    return scm_cons(ToSCM(stack), ToSCM(depth));
}

SCM captured_log()
{
    // The lines are copied under the lock and turned into Scheme values after it is released. The
    // mutex is not recursive, so a line logged by this thread during the conversion would
    // otherwise wait for itself in the sink.
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(TheSchemeTestLog().mutex);
        lines = TheSchemeTestLog().lines;
    }
    return ToSCM(lines);
}

void clear_captured_log()
{
    // Empties the store that the sink appends to, so that the next captured-log shows just what
    // was logged after this point.
    std::lock_guard<std::mutex> lock(TheSchemeTestLog().mutex);
    TheSchemeTestLog().lines.clear();
}

// ---------------------------------------------------------------- conversions

template <typename T>
SCM Through(SCM value)
{
    // The 2 is the place of value among the arguments of (convert-through type value), counted
    // from one.
    return ToSCM(FromSCM<T>(value, 2, "convert-through"));
}

SCM ThroughKeyword(SCM value)
{
    // Exercises both ways to make a keyword: from the Scheme value, then again from the name
    // alone. The answer pairs the name with the rebuilt keyword, so a test can compare each half.
    GuileKeyword keyword(value);
    return scm_cons(ToSCM(keyword.Name()), ToSCM(GuileKeyword(keyword.Name())));
}

// (convert-through type value): FromSCM<type> then ToSCM.
SCM convert_through(const GuileSymbol& type, SCM value)
{
    // Each row instantiates the round trip for one C++ type. Keywords have a function of their own
    // because their answer is a pair and not just the converted value.
    static const std::map<std::string, SCM (*)(SCM)> conversions = {
        {"bool", Through<bool>},
        {"char", Through<char>},
        {"int8", Through<int8_t>},
        {"uint8", Through<uint8_t>},
        {"int16", Through<int16_t>},
        {"uint16", Through<uint16_t>},
        {"int32", Through<int32_t>},
        {"uint32", Through<uint32_t>},
        {"int64", Through<int64_t>},
        {"uint64", Through<uint64_t>},
        {"long", Through<long>},
        {"unsigned-long", Through<unsigned long>},
        {"size", Through<size_t>},
        {"float", Through<float>},
        {"double", Through<double>},
        {"string", Through<std::string>},
        {"symbol", Through<GuileSymbol>},
        {"keyword", ThroughKeyword},
        {"scm", Through<SCM>},
        {"pair-int64", Through<std::pair<int64_t, int64_t>>},
        {"list-int", Through<std::vector<int>>},
        {"list-string", Through<std::vector<std::string>>},
        {"list-scm", Through<std::vector<SCM>>},
        {"list-string-pair", Through<std::vector<std::pair<std::string, std::string>>>},
        {"alist-symbol-string", Through<std::vector<std::pair<GuileSymbol, std::string>>>},
        {"alist-scm", Through<std::vector<std::pair<SCM, SCM>>>},
        {"tuple-int-string-double", Through<std::tuple<int, std::string, double>>},
        {"serial", Through<Serial::Value>},
        {"selection", Through<MCEnsemble>},
    };
    auto it = conversions.find(type.Name());
    if (it == conversions.end())
        throw std::runtime_error("unknown conversion " + type.Name());
    return it->second(value);
}

// (assertions-during thunk): the expressions of the assertions reported while
// the thunk ran, in order (a Scheme error of the thunk is caught and ignored).
SCM assertions_during(SCM thunk)
{
    std::vector<std::string> expressions;
    // The handler writes to a local vector by reference, so it must be removed before this
    // function returns. CatchGuileErrors makes sure of that when the thunk raises an error:
    // control still comes back to the line that clears the handler.
    SetAssertionHandler([&](const AssertionContext& context) { expressions.push_back(context.expression); });
    CatchGuileErrors([&] { scm_call_0(thunk); });
    SetAssertionHandler({});
    return ToSCM(expressions);
}

// (named->alist kind entries): entries ((text . value) ...) read natively, then
// written as a name–value list of the kind real, text or mixed (a mixed value
// is a text or an int).
SCM named_to_alist(const GuileSymbol& kind, SCM entries)
{
    if (kind.Name() == "real")
        return ToSCM(NamedReals{FromSCM<std::vector<std::pair<std::string, double>>>(entries, 2, "named->alist")});
    if (kind.Name() == "text")
        return ToSCM(NamedTexts{FromSCM<std::vector<std::pair<std::string, std::string>>>(entries, 2, "named->alist")});
    // Any kind other than real or text ends up here. The entries (("a" . "x") ("b" . 3)) give a
    // text entry and an int entry, in that order; a value that is not a string is read as an int.
    NamedSCMAbles mixed;
    for (const auto& [name, value] : FromSCM<std::vector<std::pair<std::string, SCM>>>(entries, 2, "named->alist")) {
        if (scm_is_string(value))
            mixed.entries.emplace_back(name, std::make_shared<SCMAbleImplT<std::string>>(FromSCM<std::string>(value)));
        else
            mixed.entries.emplace_back(name, std::make_shared<SCMAbleImplT<int>>(FromSCM<int>(value, 2, "named->alist")));
    }
    return ToSCM(mixed);
}

std::string BytesOf(SCM bytevector)
{
    // The bytevector macros do not check their argument, so callers must have run CheckBytevector
    // first. The length is passed explicitly, which keeps zero bytes inside the data.
    const size_t length = SCM_BYTEVECTOR_LENGTH(bytevector);
    return std::string(reinterpret_cast<const char*>(SCM_BYTEVECTOR_CONTENTS(bytevector)), length);
}

SCM MakeBytevector(const std::string& bytes)
{
    // The new bytevector's contents are not initialised; the copy fills it completely because it
    // was made with exactly bytes.size() bytes.
    SCM bytevector = scm_c_make_bytevector(bytes.size());
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(SCM_BYTEVECTOR_CONTENTS(bytevector)));
    return bytevector;
}

void CheckBytevector(SCM value, const char* procedure)
{
    // The error call leaves by a non-local exit, so code after a CheckBytevector call can rely on
    // having a bytevector. The position is fixed at 1 because both callers take it as their sole
    // argument.
    if (!scm_is_bytevector(value))
        scm_wrong_type_arg_msg(procedure, 1, value, "bytevector");
}

// (bytes->scheme-string bytevector): BytesToSCM.
SCM bytes_to_scheme_string(SCM bytevector)
{
    CheckBytevector(bytevector, "bytes->scheme-string");
    return BytesToSCM(BytesOf(bytevector));
}

// (scheme-string->bytes string): BytesFromSCM, as a bytevector.
SCM scheme_string_to_bytes(SCM text)
{
    return MakeBytevector(BytesFromSCM(text, 1, "scheme-string->bytes"));
}

// (native-text bytevector): the bytes as a native text through ToSCM.
SCM native_text(SCM bytevector)
{
    // Starts from the same bytes as bytes->scheme-string but converts them with the ordinary
    // string conversion, so tests can set the two results side by side.
    CheckBytevector(bytevector, "native-text");
    return ToSCM(BytesOf(bytevector));
}

SCM display_text(SCM value)
{
    return ToSCM(DisplayText(value));
}

SCM write_text(SCM value)
{
    return ToSCM(WriteText(value));
}

// ---------------------------------------------------------------- JSON

SCM json_text(SCM value)
{
    return ToSCM(Serial::ToJsonText(FromSCM<Serial::Value>(value, 1, "json-text")));
}

SCM parse_json(const std::string& text)
{
    // The way back from json-text: both go through Serial::Value, so a test can chain them to see
    // what survives a round trip.
    Serial::Value value;
    Serial::Parse(text, value);
    return ToSCM(value);
}

// ---------------------------------------------------------------- preferences

SCM native_get_pref(const GuileSymbol& type, const GuileSymbol& key)
{
    // GetPref needs its type at compile time, so the test names it, and can read one key as
    // several types in turn.
    const std::string& t = type.Name();
    if (t == "bool")
        return ToSCM(GetPref<bool>(key));
    if (t == "int")
        return ToSCM(GetPref<int>(key));
    if (t == "double")
        return ToSCM(GetPref<double>(key));
    if (t == "string")
        return ToSCM(GetPref<std::string>(key));
    if (t == "symbol")
        return ToSCM(GetPref<GuileSymbol>(key));
    throw std::runtime_error("unknown preference type " + t);
}

void native_set_pref(const GuileSymbol& key, SCM value)
{
    // The order of the number tests matters, because Scheme's exact integers are real numbers too.
    // 3 is stored as an int, while 3.0 is not exact and goes on to the double branch; with the
    // tests swapped, 3 would become a double. What matches none of the tests has to be a symbol.
    if (scm_is_bool(value))
        SetPref(key, FromSCM<bool>(value));
    else if (scm_is_exact_integer(value))
        SetPref(key, FromSCM<int>(value, 2, "native-set-pref"));
    else if (scm_is_real(value))
        SetPref(key, FromSCM<double>(value));
    else if (scm_is_string(value))
        SetPref(key, FromSCM<std::string>(value));
    else
        SetPref(key, FromSCM<GuileSymbol>(value, 2, "native-set-pref"));
}

bool native_get_setting(const std::string& name)
{
    return GetSetting(name);
}

struct ObservedChange {
    // The label the test gave its observer, or "proxy" for a change seen by a PrefProxy.
    std::string tag;
    std::string key;
    // Proxy entries hold std::to_string of the double instead, so 1.5 appears as 1.500000.
    std::string value; // as written
};
// Shared by the native observers and the proxies, so it also shows in which order the two kinds
// ran.
std::vector<ObservedChange> gChanges;
// Handles of the observers still registered, by handle number, so that Scheme can refer to one by
// a plain integer.
std::map<uint64_t, PrefObserverHandle> gHandles;

// (observe-pref-natively key tag stop-after-first): a native observer that
// records (tag key value-as-written); returns its handle number.
uint64_t observe_pref_natively(const GuileSymbol& key, const std::string& tag, bool stopAfterFirst)
{
    // The callback needs its own handle number, which exists only after ObservePref has returned.
    // Both sides share this cell: it holds 0 until the number is stored below, so the callback
    // must not run before that.
    auto id = std::make_shared<uint64_t>(0);
    PrefObserverHandle handle = ObservePref(key, [tag, key, stopAfterFirst, id](SCM value) {
        gChanges.push_back({tag, key.Name(), WriteText(value)});
        if (stopAfterFirst) {
            // The change is recorded first, then the observer removes itself from within its own
            // callback, using the handle kept in the map.
            StopObservingPref(gHandles[*id]);
            gHandles.erase(*id);
        }
    });
    *id = handle.id;
    gHandles[handle.id] = handle;
    return handle.id;
}

// (observe-pref-with-double-proxy key): a PrefProxy<double> whose callbacks
// record (proxy key value); kept until the end of the run.
void observe_pref_with_double_proxy(const GuileSymbol& key)
{
    // The callback captures the proxy's address. Holding the proxies by unique_ptr keeps that
    // address fixed when the vector grows, and the static vector keeps them alive after this call.
    static std::vector<std::unique_ptr<PrefProxy<double>>> proxies;
    auto proxy = std::make_unique<PrefProxy<double>>(key);
    PrefProxy<double>* p = proxy.get();
    p->Observe([p, key] { gChanges.push_back({"proxy", key.Name(), std::to_string(p->Get())}); });
    proxies.push_back(std::move(proxy));
}

void stop_observing_pref_natively(uint64_t id)
{
    auto it = gHandles.find(id);
    // An unknown number is ignored, so stopping an observer that already stopped itself after its
    // first change does no harm.
    if (it != gHandles.end()) {
        StopObservingPref(it->second);
        gHandles.erase(it);
    }
}

// ((tag key value) ...) in the order the observers ran; clears the record.
SCM observed_pref_changes()
{
    SCM list = SCM_EOL;
    // Consing puts each item in front, so the walk goes backwards: with changes A then B, B is
    // added first and A before it, giving (A B). With nothing recorded the answer is the empty
    // list.
    for (auto it = gChanges.rbegin(); it != gChanges.rend(); ++it)
        list = scm_cons(ListToSCM(it->tag, it->key, it->value), list);
    gChanges.clear();
    return list;
}

} // namespace

void CaptureLog()
{
    SetLogSink([](LogLevel, const std::string& line) {
        // The lock is held over the write to standard error as well, so lines from several threads
        // appear there in the order they are stored.
        std::lock_guard<std::mutex> lock(TheSchemeTestLog().mutex);
        TheSchemeTestLog().lines.push_back(line);
        fprintf(stderr, "%s\n", line.c_str());
    });
}

void DefineModule()
{
    // The module must exist before RunTests imports it with scm_c_use_module, so this has to be
    // called first. A new helper becomes visible to Scheme by a row in this table.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("call-guile", call_guile),
        PN_SCHEME_PROCEDURE("guile-call-stack", guile_call_stack),
        PN_SCHEME_PROCEDURE("guile-crash-context", guile_crash_context),
        PN_SCHEME_PROCEDURE("captured-log", captured_log),
        PN_SCHEME_PROCEDURE("clear-captured-log", clear_captured_log),
        PN_SCHEME_PROCEDURE("convert-through", convert_through),
        PN_SCHEME_PROCEDURE("named->alist", named_to_alist),
        PN_SCHEME_PROCEDURE("assertions-during", assertions_during),
        PN_SCHEME_PROCEDURE("bytes->scheme-string", bytes_to_scheme_string),
        PN_SCHEME_PROCEDURE("scheme-string->bytes", scheme_string_to_bytes),
        PN_SCHEME_PROCEDURE("native-text", native_text),
        PN_SCHEME_PROCEDURE("display-text", display_text),
        PN_SCHEME_PROCEDURE("write-text", write_text),
        PN_SCHEME_PROCEDURE("json-text", json_text),
        PN_SCHEME_PROCEDURE("parse-json", parse_json),
        PN_SCHEME_PROCEDURE("native-get-pref", native_get_pref),
        PN_SCHEME_PROCEDURE("native-set-pref", native_set_pref),
        PN_SCHEME_PROCEDURE("native-get-setting", native_get_setting),
        PN_SCHEME_PROCEDURE("observe-pref-natively", observe_pref_natively),
        PN_SCHEME_PROCEDURE("observe-pref-with-double-proxy", observe_pref_with_double_proxy),
        PN_SCHEME_PROCEDURE("stop-observing-pref-natively", stop_observing_pref_natively),
        PN_SCHEME_PROCEDURE("observed-pref-changes", observed_pref_changes),
    };
    DefineSchemeModule("pn test-support", procedures);
}

} // namespace PN::TestSupport
