// The Scheme procedures whose bodies live in the Utils layer.

#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/Preferences.h"

#include <mutex>

namespace PN {
namespace {

// The scripts call it after changing a preference.
void pref_has_changed(const GuileSymbol& key, SCM value)
{
    PrefHasChanged(key, value);
}

LogLevel LogLevelNamed(const std::string& name)
{
    static const struct {
        const char* name;
        LogLevel level;
    } levels[] = {{"debug", LogLevel::Debug}, {"verbose", LogLevel::Verbose}, {"warning", LogLevel::Warn},
                  {"error", LogLevel::Error}, {"fatal", LogLevel::Fatal}};
    for (const auto& l : levels)
        if (name == l.name)
            return l.level;
    return LogLevel::Info;
}

// One log record from the scripts: (log-message text file line #:level).
void log_message(const char* text, const char* file, int line, const GuileKeyword& level)
{
    LogText(text, file, line, LogLevelNamed(level.Name()));
}

} // namespace

void RegisterUtilsSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("pref-has-changed", pref_has_changed),
        PN_SCHEME_PROCEDURE("log-message", log_message),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
