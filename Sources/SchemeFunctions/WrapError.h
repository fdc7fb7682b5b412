#pragma once
// Native failures as Scheme errors.
//
// A procedure body whose work can fail runs it under WrapError, which turns
// any exception into the Scheme error (key, procedure name, message, #f, #f):
//
//   void start_playing(int document)
//   {
//       WrapError("pn-error", "start-playing", [&] { engine->StartPlaying(); });
//   }
//
// The error is carried out of the body as a DeferredSchemeError and raised by
// the procedure's wrapper (SchemeProcedures.h) once the body's C++ objects are
// gone; a body that is not under such a wrapper runs inside
// RaiseAfterDestruction. A std::exception is logged at the error level first
// ("(<type>) <what>"); any other exception gives "Unknown exception.".
//
// The body runs through the process's call wrappers (none by default): each
// wrapper receives the continuation of the call and may run code around it,
// or suppress the body by never calling it.

#include "Utils/GuileUtils/SCMFwd.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace PN {

using CallWrapper = std::function<void(const std::function<void()>& next)>;

// Appends a wrapper; wrapper 0 is the outermost. Add wrappers before the
// first procedure call: the list is read without a lock.
void AddCallWrapper(CallWrapper wrapper);

// Runs body inside wrappers index … last.
void CallWithWrappers(const std::function<void()>& body, uint64_t index);

void WrapError(const char* key, const char* name, const std::function<void()>& body);

// The same for a body with a result, which is handed back once the body has
// returned normally.
template <typename F>
    requires(!std::is_void_v<std::invoke_result_t<F&>>)
auto WrapError(const char* key, const char* name, F&& f) -> std::invoke_result_t<F&>
{
    std::optional<std::invoke_result_t<F&>> box;
    WrapError(key, name, std::function<void()>([&] { box.emplace(f()); }));
    return std::move(*box);
}

// An error a body raises itself, in the same five-value shape: thrown as a
// DeferredSchemeError. formatArguments is #f unless given.
[[noreturn]] void ThrowSchemeError(const char* key, const char* name, const char* message,
                                   SCM formatArguments = nullptr);

// The keys the procedures raise themselves, with the name and message each
// carries (where the message is fixed).
struct SchemeErrorKey {
    const char* key;
    const char* name;    // null: the procedure's own Scheme name
    const char* message; // null: the failure's text
};
extern const SchemeErrorKey kNoCurrentEffect;      // "no-current-effect"
extern const SchemeErrorKey kSpeechError;          // "speech-error"
extern const SchemeErrorKey kFinishProcessing;     // "finish-processing-error"
extern const SchemeErrorKey kErrorStartSaving;     // "error-start-saving"
extern const SchemeErrorKey kBadWeakEffect;        // "bad-weak-effect"
extern const SchemeErrorKey kErrorLoadFile;        // "error-load-file"
extern const SchemeErrorKey kErrorStreamingFile;   // "error-streaming-file"
extern const SchemeErrorKey kAudioUnitNotLoaded;   // "error-audio-unit-not-loaded"
extern const SchemeErrorKey kAudioUnitChannels;    // "error-audio-unit-channel-count"
extern const SchemeErrorKey kCreatingAudioUnitView; // "error-creating-audio-unit-view"
extern const SchemeErrorKey kOops;                 // "oops"
extern const SchemeErrorKey kToJsonError;          // "to-json-error"
extern const SchemeErrorKey kPnError;              // "pn-error"

// Raises one of the keys above with its fixed name and message.
[[noreturn]] void ThrowSchemeError(const SchemeErrorKey& key, SCM formatArguments = nullptr);

// The interpreter's out-of-range error for argument `position` of `procedure`
// (a channel, an index or a count outside its range), thrown the same way.
[[noreturn]] void ThrowOutOfRange(const char* procedure, int position, int value);

} // namespace PN
