/*
 * Runs Scheme code against the plug-in procedures and passes objects between Scheme and C++. The
 * first evaluation registers the factories and procedures, defines the primitive module and loads
 * a small prelude; later ones go straight to the code. Results come back as written text, while
 * nodes and plug-in instances are kept in two file-level pointers that the tests read through
 * accessors. These pointers and the Scheme top level last for the whole process, so definitions
 * made by one evaluation are seen by the next.
 */
#include "Procedures/support/ProcedureTesting.h"

#include "AudioUnitHost/AudioUnitClasses.h"
#include "AudioUnitHost/VST3Plugin.h"
#include "AudioUnitHost/VSTPlugin.h"
#include "AudioUnitHost/VSTPluginSearch.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Effects/support/EffectsTesting.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdlib>

namespace PNTest {
namespace {

// Both pointers share ownership, so a kept object outlives its Scheme wrapper until another is
// kept in its place.
PN::SoundEffectPtr kept;
PN::PluginInterfacePtr keptUnit;

PN::audio_unit_component test_component(const std::string& path, const std::string& manufacturer)
{
    return PN::audio_unit_component(PN::PluginFileComponent(path, manufacturer));
}

// Each channel a sine of its own frequency at 48 kHz.
PN::sound_effect test_samples_node(int channels, int frames)
{
    // One vector for each channel. Channel 0 gets 220 Hz, channel 1 gets 440 Hz and so on, at a
    // peak of 0.5, so swapped or mixed channels show up in the samples.
    std::vector<std::vector<float>> samples(channels, std::vector<float>(frames));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            samples[c][i] = 0.5f * float(std::sin(2 * M_PI * (220.0 * (c + 1)) * i / 48000.0));
    return PN::sound_effect(PN::SoundEffectPtr(boost::make_shared<PN::Testing::SamplesNode>(48000, samples)));
}

void test_keep_node(const PN::sound_effect& effect)
{
    kept = effect.Get();
}

void test_keep_unit(const PN::audio_unit& unit)
{
    keptUnit = unit.SharedState()->instance;
}

void Register()
{
    PN::RegisterVST3PluginFactory();
    PN::RegisterVSTPluginFactory();
    PN::RegisterAudioUnitSchemeProcedures();
    PN::RegisterAudioUnitComponentSchemeProcedures();
    static const PN::SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("test-component", test_component),
        PN_SCHEME_PROCEDURE("test-samples-node", test_samples_node),
        PN_SCHEME_PROCEDURE("test-keep-node!", test_keep_node),
        PN_SCHEME_PROCEDURE("test-keep-unit!", test_keep_unit),
    };
    PN::AddSchemeProcedures(procedures);
}

const char* const kPrelude = R"(
(define (call-with-handler procedure . arguments) (apply procedure arguments))
;; Preferences the native layers read: none set, so their defaults hold.
(define (get-pref key) #f)
;; The error's key and arguments, or no-error.
(define (error-of thunk)
  (catch #t (lambda () (thunk) 'no-error) (lambda (key . args) (cons key args))))
)";

} // namespace

std::string EvalScheme(const std::string& code)
{
    std::string text;
    PN::WithGuile([&] {
        // A static local runs its initialiser on the first call only. Inside it the module is
        // defined before it is used, and the prelude is evaluated last, at the same top level as
        // the tests' code.
        static bool defined = [] {
            Register();
            PN::DefineCorvelPrimitiveModule();
            scm_c_use_module("corvel-primitive");
            scm_c_eval_string(kPrelude);
            return true;
        }();
        (void)defined;
        SCM value = scm_c_eval_string(code.c_str());
        text = PN::WriteText(value);
    });
    return text;
}

std::string Quoted(const std::string& text)
{
    // Goes through Scheme's own writer, so quotes and backslashes come out escaped: a"b becomes
    // "a\"b", ready to be pasted into code.
    std::string quoted;
    PN::WithGuile([&] { quoted = PN::WriteText(PN::ToSCM(text)); });
    return quoted;
}

PN::SoundEffectPtr KeptNode()
{
    return kept;
}

PN::PluginInterfacePtr KeptUnit()
{
    return keptUnit;
}

} // namespace PNTest
