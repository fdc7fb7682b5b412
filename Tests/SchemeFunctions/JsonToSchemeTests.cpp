// JsonToScheme called natively with bytes no Scheme string can hold: a
// malformed UTF-8 sequence fails the parse ('()) instead of raising the
// interpreter's decoding error across the reader.

#include "SchemeFunctions/SchemeJson.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>

namespace {

TEST(JsonToScheme, MalformedUtf8IsBadJson)
{
    struct Case {
        const char* text;
        bool parsed;
    };
    const Case cases[] = {
        {"[\"\xc3\xa9\"]", true},      // é
        {"[\"\xff\"]", false},         // never a UTF-8 byte
        {"[\"\xc3\"]", false},         // a sequence cut short
        {"{\"\xed\xa0\x80\":1}", false}, // an encoded surrogate as a name
    };
    PN::WithGuile([&] {
        for (const Case& c : cases) {
            SCM value = PN::JsonToScheme(c.text, false);
            EXPECT_EQ(!scm_is_null(value), c.parsed) << c.text;
        }
    });
}

} // namespace
