/*
 * Decides how a group of audio files is opened and carries that out through the wx document
 * manager. The behaviour comes from the preference or from the scripts' answer, both translated
 * from a script key by one table. OpenDroppedAudioFiles settles the behaviour and passes it to
 * OpenFilesWithBehavior, which has one new document load the whole group or creates a document for
 * each path.
 */
#include "WinInterface/MultiFileLoading.h"

#include "Utils/FileUtils.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Preferences.h"
#include "WinInterface/WinDocument.h"

#include <libguile.h>

#include <wx/docview.h>

namespace PN {

namespace {

struct BehaviorKey {
    MultiFileBehavior behavior;
    const char* key;
};

// Both conversions search this table. A behaviour without a row here would turn into individual in
// either direction.
constexpr BehaviorKey kKeys[] = {
    {MultiFileBehavior::Individual, "individual"},
    {MultiFileBehavior::Merge, "merge"},
    {MultiFileBehavior::Append, "append"},
    {MultiFileBehavior::AppendMark, "append-mark"},
};

} // namespace

const char* MultiFileBehaviorKey(MultiFileBehavior behavior)
{
    for (const BehaviorKey& entry : kKeys)
        if (entry.behavior == behavior)
            return entry.key;
    return "individual";
}

MultiFileBehavior MultiFileBehaviorFromKey(const std::string& key)
{
    for (const BehaviorKey& entry : kKeys)
        if (key == entry.key)
            return entry.behavior;
    return MultiFileBehavior::Individual;
}

MultiFileBehavior MultiFileBehaviorPref()
{
    return MultiFileBehaviorFromKey(GetPref<GuileSymbol>("multi-file-behavior").Name());
}

std::optional<MultiFileBehavior> AskMultiFileBehavior()
{
    ProtectedSCM reply = CallGuile<ProtectedSCM>("ask-multi-file-behavior");
    // A null reply counts as a cancelled question, so no files are opened.
    if (reply.IsNull())
        return std::nullopt;
    std::optional<std::string> key;
    bool cancelled = false;
    // The Scheme value is inspected inside Guile mode, and only plain C++ values are carried out
    // of the lambda.
    WithGuile([&] {
        SCM value = reply.Get();
        if (scm_is_string(value))
            key = FromSCM<std::string>(value);
        else if (scm_is_false(value))
            cancelled = true;
    });
    if (cancelled)
        return std::nullopt;
    // A reply that is neither a string nor false leaves the key empty, which maps to individual.
    return MultiFileBehaviorFromKey(key.value_or(std::string()));
}

void OpenFilesWithBehavior(const std::vector<std::string>& paths, MultiFileBehavior behavior)
{
    wxDocManager* manager = wxDocManager::GetDocumentManager();
    if (paths.empty() || !manager)
        return;
    if (behavior != MultiFileBehavior::Individual && paths.size() >= 2) {
        // The empty path with wxDOC_NEW gives a blank document without asking for a file. If none
        // is created, or it has another class, the cast is null and nothing is loaded.
        if (auto* document = dynamic_cast<WinDocument*>(manager->CreateDocument(wxString(), wxDOC_NEW)))
            document->LoadFamily(paths, behavior);
        return;
    }
    // A single path also ends up here under merge or append, since there is nothing to combine it
    // with.
    for (const std::string& path : paths)
        manager->CreateDocument(wxString::FromUTF8(path), 0);
}

void OpenDroppedAudioFiles(const std::vector<std::string>& paths, bool ask)
{
    if (paths.empty())
        return;
    MultiFileBehavior behavior = MultiFileBehaviorPref();
    if (ask) {
        const std::optional<MultiFileBehavior> answer = AskMultiFileBehavior();
        // Cancelling drops the whole group instead of falling back on the preference.
        if (!answer)
            return;
        behavior = *answer;
    }
    OpenFilesWithBehavior(paths, behavior);
}

bool IsTextScriptFile(const std::string& path)
{
    const std::string extension = LowercaseExtension(path);
    for (const char* text : {"txt", "rtf", "rtfd", "doc", "docx"})
        if (extension == text)
            return true;
    return false;
}

} // namespace PN
