// The scripts' numeric combo box: numbers shown with their unit in full
// precision, and read back from the leading number of the text.

#include "Corvel/Windows/MyComboBox.h"
#include "Corvel/support/CorvelHarness.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/frame.h>

#include <string>

namespace {

std::string Written(SCM value)
{
    std::string text;
    char* chars = scm_to_utf8_string(scm_object_to_string(value, SCM_UNDEFINED));
    text = chars;
    free(chars);
    return text;
}

TEST(ComboBox, NumericTextCarriesTheUnitAndReadsBackTheNumber)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "PN combo box");
    auto* combo = new PN::MyComboBox(frame, wxPoint(10, 10));
    struct Case {
        const char* name;
        bool numeric;
        const char* unit;
        double set;         // NAN: the text below is typed instead
        const char* text;   // shown
        const char* value;  // read back, as written by Scheme
    } cases[] = {
        {"3 with a unit", true, "dB", 3, "3 dB", "3.0"},
        {"0.1 in full precision", true, "dB", 0.1, "0.10000000000000001 dB", "0.1"},
        {"only the unit", true, "dB", NAN, "dB", "0.0"},
        {"no unit", true, "", -2.5, "-2.5", "-2.5"},
        {"not numeric", false, "dB", NAN, "loud", "\"loud\""},
    };
    for (const Case& c : cases) {
        combo->SetNumeric(c.numeric, c.unit);
        if (std::isnan(c.set))
            combo->SetValue(c.text);
        else
            combo->SetDoubleValue(c.set);
        EXPECT_EQ(std::string(combo->GetValue().utf8_str()), c.text) << c.name;
        std::string value;
        PN::WithGuile([&] { value = Written(combo->GetSCMValue()); });
        EXPECT_EQ(value, c.value) << c.name;
    }
    frame->Destroy();
}

} // namespace
