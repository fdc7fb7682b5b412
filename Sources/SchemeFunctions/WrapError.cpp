/*
 * Turns C++ exceptions into Scheme errors, thrown as a DeferredSchemeError that holds the key and
 * a list of the other four values. WrapError sends a body through the chain of call wrappers, and
 * a failure that escapes it ends in the ThrowSchemeError overload taking plain strings; the
 * overload for a fixed SchemeErrorKey ends there too. ThrowOutOfRange builds its own list, because
 * it also fills the last value. The wrapper list is shared by the whole process.
 */
#include "SchemeFunctions/WrapError.h"

#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/Logging.h"

#include <libguile.h>

#include <string>
#include <vector>

namespace PN {
namespace {

std::vector<CallWrapper>& CallWrappers()
{
    static std::vector<CallWrapper> wrappers;
    return wrappers;
}

} // namespace

void AddCallWrapper(CallWrapper wrapper)
{
    CallWrappers().push_back(std::move(wrapper));
}

// With two wrappers, index 0 gives wrapper 0 a continuation that calls back here with index 1, and
// wrapper 1 gets the body itself. The first test also covers an empty list, so size() - 1 below
// cannot wrap.
void CallWithWrappers(const std::function<void()>& body, uint64_t index)
{
    const auto& wrappers = CallWrappers();
    if (index >= wrappers.size())
        body();
    else if (index == wrappers.size() - 1)
        wrappers[index](body);
    else
        wrappers[index]([body, index] { CallWithWrappers(body, index + 1); });
}

void WrapError(const char* key, const char* name, const std::function<void()>& body)
{
    // Holds a copy of the text, because the exception object is gone by the time the error is
    // thrown below the handlers.
    std::string message;
    try {
        CallWithWrappers(body, 0);
        return;
    } catch (const DeferredSchemeError&) {
        throw; // a Scheme error met inside the body keeps its own key
    } catch (const std::exception& e) {
        PN_LOG_ERROR << e;
        message = e.what();
    } catch (...) {
        message = "Unknown exception.";
    }
    ThrowSchemeError(key, name, message.c_str());
}

void ThrowSchemeError(const char* key, const char* name, const char* message, SCM formatArguments)
{
    SCM arguments = scm_list_4(scm_from_utf8_string(name), scm_from_utf8_string(message),
                               formatArguments ? formatArguments : SCM_BOOL_F, SCM_BOOL_F);
    throw DeferredSchemeError(scm_from_utf8_symbol(key), arguments);
}

void ThrowSchemeError(const SchemeErrorKey& key, SCM formatArguments)
{
    // The string conversion needs a real C string, so null fields go out as empty ones.
    ThrowSchemeError(key.key, key.name ? key.name : "", key.message ? key.message : "", formatArguments);
}

const SchemeErrorKey kNoCurrentEffect{"no-current-effect", "current-effect", "no current document"};
const SchemeErrorKey kSpeechError{"speech-error", "speech-effect", "Failed speaking text."};
const SchemeErrorKey kFinishProcessing{"finish-processing-error", "finish-processing", nullptr};
const SchemeErrorKey kErrorStartSaving{"error-start-saving", "start-saving-task", nullptr};
const SchemeErrorKey kBadWeakEffect{"bad-weak-effect", "bad-weak-effect", "Failed resolving weak sound effect."};
const SchemeErrorKey kErrorLoadFile{"error-load-file", "load-file-effect", "Failed loading file."};
const SchemeErrorKey kErrorStreamingFile{"error-streaming-file", "stream-file-effect", "Failed streaming file."};
const SchemeErrorKey kAudioUnitNotLoaded{"error-audio-unit-not-loaded", "audio-unit-effect",
                                         "The Audio Unit is not loaded."};
// The two directives take one value each, so formatArguments must be a two-element list here.
const SchemeErrorKey kAudioUnitChannels{"error-audio-unit-channel-count", "audio-unit-effect",
                                        "Can't apply Audio Unit ~s on ~a channels."};
const SchemeErrorKey kCreatingAudioUnitView{"error-creating-audio-unit-view", "make-audio-unit-view",
                                            "could not create audio unit view"};
const SchemeErrorKey kOops{"oops", "selection-size", "oops"};
const SchemeErrorKey kToJsonError{"to-json-error", "to-json", nullptr};
const SchemeErrorKey kPnError{"pn-error", nullptr, nullptr};

void ThrowOutOfRange(const char* procedure, int position, int value)
{
    // For position 2 and value 9 the message formats as "Argument 2 out of range: 9"; the value
    // also travels alone in the last element.
    SCM bad = scm_from_int(value);
    throw DeferredSchemeError(scm_from_utf8_symbol("out-of-range"),
                              scm_list_4(scm_from_utf8_string(procedure),
                                         scm_from_utf8_string("Argument ~A out of range: ~S"),
                                         scm_list_2(scm_from_int(position), bad), scm_list_1(bad)));
}

} // namespace PN
