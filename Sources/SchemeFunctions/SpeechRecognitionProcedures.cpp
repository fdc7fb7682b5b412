// The speech-recognition procedures of corvel-primitive: the engines and their
// models, installation with progress, the authorisation and locale questions
// (fixed answers here: recognition runs on the machine and needs no
// permission), and the transcription node.
//
// An engine is named by its display name, byte for byte; a model by its
// identifier, whose engine is the first that handles it. Without an engine
// the answers are neutral: #f, "", '(), except that an unknown model still
// "reports progress" and "can be cancelled" (#t), as every engine does.

#include "SchemeFunctions/SpeechProcedures.h"

#include "Effects/Speech/SpeechRecognitionEffect.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "Speech/SpeechRecognizerEngines.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/ProtectedSCM.h"

#include <libguile.h>

#include <boost/make_shared.hpp>

#include <memory>

namespace PN {
namespace {

// The platform's authorisation states, by number.
const char* AuthorizationStatusName(int status)
{
    // A state's number is its position here, so the order must not change: 0 is "unavailable" and
    // 1 is "authorized", which kAuthorized relies on.
    static const char* const kNames[] = {"unavailable", "authorized", "denied", "restricted", "not-determined"};
    // A number outside the table, such as -1 or 5, is reported and then answered as "unavailable",
    // so the array is not read out of range. The cast keeps the comparison signed.
    if (status < 0 || status >= int(std::size(kNames))) {
        PN_ASSERT(false).Value("status", status);
        return kNames[0];
    }
    return kNames[status];
}

// Used by both the status question and the request, so the two cannot disagree.
constexpr int kAuthorized = 1;

// scm_cons adds at the front, so walking backwards keeps the order: for "a", "b" the list grows
// from ("b") to ("a" "b"). No texts give '(). The model and language lists below are built the
// same way.
SCM Texts(const std::vector<std::string>& texts)
{
    SCM list = SCM_EOL;
    for (auto t = texts.rbegin(); t != texts.rend(); ++t)
        list = scm_cons(ToSCM(*t), list);
    return list;
}

SCM speech_recognition_locales()
{
    return SCM_EOL;
}

// The locale is ignored: the answer is #f for each one, in line with the empty list of locales
// above.
bool is_locale_supported_on_device(const std::string&)
{
    return false;
}

// Answers with a symbol, not a string, in the same form that the request's procedure receives.
GuileSymbol speech_recognition_auth_status()
{
    return GuileSymbol(AuthorizationStatusName(kAuthorized));
}

// The procedure's result is ignored; a call that does not complete is logged
// by the call protocol and goes no further.
void DoCB(const ProtectedSCMPtr& procedure, int status)
{
    // The number becomes its symbol only here, so whatever calls back needs to know the state's
    // number and nothing of Scheme. The text names the call site.
    CallGuile(GuileCallSite(procedure->Get(), "speech-recognition-request-auth"),
              GuileSymbol(AuthorizationStatusName(status)));
}

// The procedure is called before this one returns, not later, so a script must have everything it
// needs in place before it asks.
void speech_recognition_request_auth(SCM procedure)
{
    // Held through a shared pointer because boost::function copies its target: all copies then
    // share one protection, which ends with the last of them.
    auto held = std::make_shared<ProtectedSCM>(procedure);
    const boost::function<void(int)> callback = [held](int status) { DoCB(held, status); };
    callback(kAuthorized);
}

SCM speech_recognizer_engines()
{
    std::vector<std::string> names;
    // An engine that cannot run is still named if it asks to be listed. One that is neither
    // available nor so marked is left out.
    for (const SpeechRecognizerEngine* engine : SpeechRecognizerEngines())
        if (engine->IsAvailable() || engine->ListedWhenUnavailable())
            names.push_back(engine->DisplayName());
    return Texts(names);
}

bool speech_recognizer_engine_available(const std::string& name)
{
    const SpeechRecognizerEngine* engine = FindListedEngine(name);
    // Being found does not mean being able to run, so the engine itself is asked as well. The null
    // test must come first.
    return engine && engine->IsAvailable();
}

std::string speech_recognizer_engine_unavailable_reason(const std::string& name)
{
    const SpeechRecognizerEngine* engine = FindListedEngine(name);
    // The engine's text is passed on without asking whether it is available, so a caller should
    // check availability first. An empty answer can also mean that no engine has this name.
    return engine ? engine->UnavailableReason() : std::string();
}

bool speech_recognizer_engine_has_downloadable_models(const std::string& name)
{
    const SpeechRecognizerEngine* engine = FindListedEngine(name);
    return engine && engine->HasDownloadableModels();
}

bool speech_recognizer_engine_can_delete_models(const std::string& name)
{
    const SpeechRecognizerEngine* engine = FindListedEngine(name);
    return engine && engine->CanDeleteModels();
}

std::string speech_recognizer_engine_models_folder(const std::string& name)
{
    const SpeechRecognizerEngine* engine = FindListedEngine(name);
    return engine ? engine->ModelsFolder() : std::string();
}

// ((identifier display-name size offline realtime) ...)
SCM speech_recognizer_engine_models(const std::string& name)
{
    const SpeechRecognizerEngine* engine = FindListedEngine(name);
    if (!engine)
        return SCM_EOL;
    // Kept in a local so that both reverse iterators below belong to the same vector.
    const std::vector<SpeechModelInfo> models = engine->Models();
    SCM list = SCM_EOL;
    // Each row has exactly five places which the scripts read by position, so a new field would
    // have to go at the end. The size is text for display, not a number to calculate with, and the
    // last two are booleans.
    for (auto m = models.rbegin(); m != models.rend(); ++m)
        list = scm_cons(scm_list_5(ToSCM(m->id), ToSCM(m->displayName), ToSCM(m->sizeText), ToSCM(m->offline),
                                   ToSCM(m->realTime)),
                        list);
    return list;
}

bool speech_recognizer_model_supports_vad(const std::string& model)
{
    // Model procedures start from the model's identifier, not an engine name, so the scripts need
    // not know which engine a model belongs to.
    const SpeechRecognizerEngine* engine = FindEngineForModel(model);
    return engine && engine->ModelSupportsVad(model);
}

// The next three ask the engine about all of its models at once.
bool speech_recognizer_model_requires_auth(const std::string& model)
{
    const SpeechRecognizerEngine* engine = FindEngineForModel(model);
    return engine && engine->ModelRequiresAuth();
}

bool speech_recognizer_model_reports_install_progress(const std::string& model)
{
    const SpeechRecognizerEngine* engine = FindEngineForModel(model);
    // The test is `!engine ||` where the neighbours use `engine &&`: it both guards the null
    // pointer and makes #t the answer for an unknown model. The cancel question below does the
    // same.
    return !engine || engine->ModelReportsInstallProgress();
}

bool speech_recognizer_model_can_cancel_install(const std::string& model)
{
    const SpeechRecognizerEngine* engine = FindEngineForModel(model);
    return !engine || engine->ModelCanCancelInstall();
}

// Takes two selections, where an empty text means none: "" and "m" give a list of one, and two
// empty texts give an empty list. The same identifier given twice appears twice.
void speech_recognizer_selected_models_changed(const std::string& first, const std::string& second)
{
    std::vector<std::string> models;
    for (const std::string* model : {&first, &second})
        if (!model->empty())
            models.push_back(*model);
    // Every engine gets the full list, even an empty one, so an engine also hears of the change
    // when none of its own models is selected any more. Each has to pick out the identifiers it
    // knows.
    for (SpeechRecognizerEngine* engine : SpeechRecognizerEngines())
        engine->SelectedModelsChanged(models);
}

bool speech_recognizer_model_language_configurable(const std::string& model)
{
    const SpeechRecognizerEngine* engine = FindEngineForModel(model);
    return engine && engine->ModelLanguageConfigurable(model);
}

// ((code . name) ...)
SCM speech_recognizer_model_languages(const std::string& model)
{
    const SpeechRecognizerEngine* engine = FindEngineForModel(model);
    if (!engine)
        return SCM_EOL;
    const SpeechRecognizerEngine::Languages languages = engine->ModelLanguages(model);
    SCM list = SCM_EOL;
    // Each entry is a dotted pair, not a list of two, so the scripts read the name with cdr. The
    // engine's order is kept.
    for (auto l = languages.rbegin(); l != languages.rend(); ++l)
        list = scm_cons(scm_cons(ToSCM(l->first), ToSCM(l->second)), list);
    return list;
}

std::string speech_recognizer_model_default_language(const std::string& model)
{
    const SpeechRecognizerEngine* engine = FindEngineForModel(model);
    return engine ? engine->ModelDefaultLanguage(model) : std::string();
}

bool speech_recognizer_model_installed(const std::string& model)
{
    const SpeechRecognizerEngine* engine = FindEngineForModel(model);
    return engine && engine->IsModelInstalled(model);
}

// #f means either that no engine handles the model or that its engine did not delete it; the
// scripts cannot tell which from this answer.
bool speech_recognizer_delete_model(const std::string& model)
{
    SpeechRecognizerEngine* engine = FindEngineForModel(model);
    return engine && engine->DeleteModel(model);
}

// A progress procedure whose call does not complete answers false through the
// call protocol, so it cancels the installation too.
bool InstallProgressTrampoline(const ProtectedSCMPtr& procedure, double fraction, const std::string& status)
{
    // The procedure's answer goes straight back to the engine as the decision to go on, so a
    // progress procedure must return a true value each time to keep the installation running.
    return CallGuile<bool>(GuileCallSite(procedure->Get(), "speech-recognizer-install-model progress"), fraction,
                           status);
}

// Unlike the progress call, this one has no answer to give the engine, so what the procedure
// returns is dropped.
void InstallDoneTrampoline(const ProtectedSCMPtr& procedure, bool success, const std::string& message)
{
    CallGuile(GuileCallSite(procedure->Get(), "speech-recognizer-install-model done"), success, message);
}

// The engine keeps the two functions, and with them the procedures'
// protection, for as long as the installation needs them.
void speech_recognizer_install_model(const std::string& model, SCM progress, SCM done)
{
    SpeechRecognizerEngine* engine = FindEngineForModel(model);
    // For a model without an engine nothing starts, and neither procedure is called.
    if (!engine)
        return;
    // Both procedures are protected before the engine is called, as it may use them at once. The
    // lambdas capture the shared pointers by value because the installation may outlast this call,
    // when the arguments `progress` and `done` are gone; copies of a lambda share the one
    // protection.
    auto heldProgress = std::make_shared<ProtectedSCM>(progress);
    auto heldDone = std::make_shared<ProtectedSCM>(done);
    engine->InstallModel(
        model,
        [heldProgress](double fraction, const std::string& status) {
            return InstallProgressTrampoline(heldProgress, fraction, status);
        },
        [heldDone](bool success, const std::string& message) { InstallDoneTrampoline(heldDone, success, message); });
}

// Makes a new node over the given one, which is passed as a shared pointer, and leaves the given
// handle as it was. The named conversion to SoundEffectPtr turns the pointer to the derived node
// into the type the handle's shared-ownership constructor takes.
sound_effect speech_recognition_effect(const sound_effect& effect, const std::string& model, bool useVad,
                                       const std::string& language)
{
    return sound_effect(
        SoundEffectPtr(boost::make_shared<SpeechRecognitionEffect>(effect.Get(), model, useVad, language)));
}

} // namespace

void RegisterSpeechRecognitionSchemeProcedures()
{
    // Makes a second call do nothing, so engines, reader and procedures are not added twice. The
    // flag is a plain bool without a lock, so calls must not overlap on different threads.
    static bool registered = false;
    if (registered)
        return;
    // Set before the work starts, so a call made again from within the registration returns at
    // once.
    registered = true;
    // The engines and the node's reader come before the table, so that no procedure can be called
    // while the engine list it searches is still unfilled.
    RegisterSpeechRecognizerEngines();
    RegisterSpeechRecognitionEffect();
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("speech-recognition-locales", speech_recognition_locales),
        PN_SCHEME_PROCEDURE("is-locale-supported-on-device", is_locale_supported_on_device),
        PN_SCHEME_PROCEDURE("speech-recognition-auth-status", speech_recognition_auth_status),
        PN_SCHEME_PROCEDURE("speech-recognition-request-auth", speech_recognition_request_auth),
        PN_SCHEME_PROCEDURE("speech-recognizer-engines", speech_recognizer_engines),
        PN_SCHEME_PROCEDURE("speech-recognizer-engine-available", speech_recognizer_engine_available),
        PN_SCHEME_PROCEDURE("speech-recognizer-engine-unavailable-reason",
                            speech_recognizer_engine_unavailable_reason),
        PN_SCHEME_PROCEDURE("speech-recognizer-engine-has-downloadable-models",
                            speech_recognizer_engine_has_downloadable_models),
        PN_SCHEME_PROCEDURE("speech-recognizer-engine-can-delete-models", speech_recognizer_engine_can_delete_models),
        PN_SCHEME_PROCEDURE("speech-recognizer-engine-models-folder", speech_recognizer_engine_models_folder),
        PN_SCHEME_PROCEDURE("speech-recognizer-engine-models", speech_recognizer_engine_models),
        PN_SCHEME_PROCEDURE("speech-recognizer-model-supports-vad", speech_recognizer_model_supports_vad),
        PN_SCHEME_PROCEDURE("speech-recognizer-model-requires-auth", speech_recognizer_model_requires_auth),
        PN_SCHEME_PROCEDURE("speech-recognizer-model-reports-install-progress",
                            speech_recognizer_model_reports_install_progress),
        PN_SCHEME_PROCEDURE("speech-recognizer-model-can-cancel-install", speech_recognizer_model_can_cancel_install),
        PN_SCHEME_PROCEDURE("speech-recognizer-selected-models-changed", speech_recognizer_selected_models_changed),
        PN_SCHEME_PROCEDURE("speech-recognizer-model-language-configurable",
                            speech_recognizer_model_language_configurable),
        PN_SCHEME_PROCEDURE("speech-recognizer-model-languages", speech_recognizer_model_languages),
        PN_SCHEME_PROCEDURE("speech-recognizer-model-default-language", speech_recognizer_model_default_language),
        PN_SCHEME_PROCEDURE("speech-recognizer-model-installed", speech_recognizer_model_installed),
        PN_SCHEME_PROCEDURE("speech-recognizer-delete-model", speech_recognizer_delete_model),
        PN_SCHEME_PROCEDURE("speech-recognizer-install-model", speech_recognizer_install_model),
        PN_SCHEME_PROCEDURE("speech-recognition-effect", speech_recognition_effect),
    };
    // Adds the rows to the corvel-primitive table, which has to happen before that module is
    // defined for the scripts to see them.
    AddSchemeProcedures(procedures);
}

} // namespace PN
