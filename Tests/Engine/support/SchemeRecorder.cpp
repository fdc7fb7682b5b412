/*
 * Stands in for the scripts by defining Scheme procedures that the engine can call. Notifications
 * are pushed onto a Scheme list and settings are looked up in hash tables, while the C++ methods
 * reach both by evaluating source text. The state lives in Guile and not in the object, so
 * recorders share it, and constructing one wipes what an earlier one gathered.
 */
#include "Engine/support/SchemeRecorder.h"

#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>

#include <cstdlib>

namespace PNTest {

namespace {

const char* const kNotifications[] = {
    "cursor-position-changed", "selection-changed", "player-started",       "player-stopped",
    "update-progress",         "report-error",      "input-channel-silent", "player-looping-changed",
};

const char* const kReplies[] = {
    "play-from-beginning-when-at-end", "auto-scroll-when-playing",      "smooth-scroll",
    "move-cursor-back-after-playing",  "should-play-through",           "recording-sets-time-reference",
    "seconds-to-show-on-open",         "locale-for-real-time-speech-recognition",
};

void Eval(const std::string& code)
{
    PN::WithGuile([&] { scm_c_eval_string(code.c_str()); });
}

// Adds no escaping, so the text must not contain quotes or backslashes.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

} // namespace

SchemeRecorder::SchemeRecorder()
{
    static bool defined = [] {
        std::string code = R"(
            (define (call-with-handler thunk . args) (apply thunk args))
            (define engine-calls '())
            (define engine-replies (make-hash-table))
            (define engine-prefs (make-hash-table))
            (define (engine-record! name args)
              (set! engine-calls
                    (cons (string-join (cons name (map object->string args)) " ") engine-calls)))
            (define (engine-reply name default) (hash-ref engine-replies name default))
            (define (get-pref key) (hash-ref engine-prefs key #f))
        )";
        // Each name becomes a procedure taking any number of arguments, such as (define
        // (player-started . args) (engine-record! "player-started" args)).
        for (const char* name : kNotifications)
            code += std::string("(define (") + name + " . args) (engine-record! " + Quoted(name) + " args))\n";
        for (const char* name : kReplies) {
            // The answer until SetReply stores another one. This procedure's default is a number,
            // the others' is false.
            const char* fallback = std::string(name) == "seconds-to-show-on-open" ? "0" : "#f";
            code += std::string("(define (") + name + ") (engine-reply " + Quoted(name) + " " + fallback + "))\n";
        }
        Eval(code);
        return true;
    }();
    (void)defined;
    Eval("(set! engine-calls '()) (hash-clear! engine-replies) (hash-clear! engine-prefs)");
}

std::vector<std::string> SchemeRecorder::Calls() const
{
    std::vector<std::string> calls;
    PN::WithGuile([&] {
        // New calls are put at the head of the list, so it is reversed to give them in the order
        // they were made. Each converted string is allocated by Guile with malloc and has to be
        // freed here.
        for (SCM rest = scm_c_eval_string("(reverse engine-calls)"); scm_is_pair(rest); rest = scm_cdr(rest)) {
            char* text = scm_to_utf8_string(scm_car(rest));
            calls.emplace_back(text);
            free(text);
        }
    });
    return calls;
}

std::vector<std::string> SchemeRecorder::CallsOf(const std::string& name) const
{
    std::vector<std::string> found;
    for (const std::string& call : Calls())
        if (call.compare(0, name.size(), name) == 0 && (call.size() == name.size() || call[name.size()] == ' '))
            found.push_back(call);
    return found;
}

void SchemeRecorder::Clear() { Eval("(set! engine-calls '())"); }

void SchemeRecorder::SetSetting(const std::string& name, bool value)
{
    SetReply(name, value ? "#t" : "#f");
}

void SchemeRecorder::SetPref(const std::string& key, bool value)
{
    // Preferences are keyed by symbol, hence the quote mark, whereas replies are keyed by string.
    Eval("(hash-set! engine-prefs '" + key + (value ? " #t)" : " #f)"));
}

void SchemeRecorder::SetReply(const std::string& name, const std::string& expression)
{
    // The expression is evaluated now and its value stored; it is not run again when the engine
    // asks.
    Eval("(hash-set! engine-replies " + Quoted(name) + " " + expression + ")");
}

} // namespace PNTest
