#pragma once
// The scripts' side of a document engine in tests: every notification the
// engine sends is recorded as one line, "name arg1 arg2 ...", with each
// argument as `write` shows it; settings, preferences and the other replies
// are whatever the test sets.

#include <string>
#include <vector>

namespace PNTest {

class SchemeRecorder {
public:
    // Defines the procedures (once per program) and forgets earlier calls and values.
    SchemeRecorder();

    std::vector<std::string> Calls() const;
    // The calls whose line starts with `name` followed by a space or the end.
    std::vector<std::string> CallsOf(const std::string& name) const;
    void Clear();

    // A setting procedure's answer ("auto-scroll-when-playing", ...).
    void SetSetting(const std::string& name, bool value);
    // (get-pref 'key).
    void SetPref(const std::string& key, bool value);
    // Any reply given as a Scheme expression ("seconds-to-show-on-open", ...).
    void SetReply(const std::string& name, const std::string& expression);
};

} // namespace PNTest
