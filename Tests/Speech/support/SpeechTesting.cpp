/*
 * Turns recognition results into something tests can compare and print. Deliveries are formatted
 * for failure messages, text records are searched line by line by their beginnings, and a
 * recognition node is run in a small effect stack until its error can be read.
 */
#include "Speech/support/SpeechTesting.h"

#include "Effects/Speech/SpeechRecognitionEffect.h"
#include "EffectStack/EffectProcessor.h"
#include "EffectStack/EffectStack.h"
#include "EffectStack/support/GraphTesting.h"
#include "Support/LogCapture.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <ostream>
#include <sstream>

namespace PN::Testing {

std::ostream& operator<<(std::ostream& out, const Delivery& d)
{
    out << "{";
    for (const auto& [position, text] : d.batch)
        out << position << ":\"" << text << "\" ";
    return out << (d.final ? "final" : "") << (d.tentative ? " tentative" : "") << "}";
}

// For kind "open", the line "open /tmp/m rate=16000" gives path "/tmp/m" and rate "16000".
// Matching lines share one map, so a later value replaces an earlier one.
std::map<std::string, std::string> RecordFields(const std::string& record, const std::string& kind)
{
    std::map<std::string, std::string> fields;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kind + " ", 0) != 0)
            continue;
        std::istringstream words(line.substr(kind.size() + 1));
        for (std::string word; words >> word;) {
            // Splits at the first "=", so "a=b=c" gives a the value "b=c".
            const size_t equals = word.find('=');
            if (equals == std::string::npos)
                fields["path"] = word;
            else
                fields[word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
    return fields;
}

std::string RecognitionNodeError(PNTest::TestMainLoop& loop, const std::string& model)
{
    auto source = boost::make_shared<SourceNode>(1, 16000.0, 16000);
    auto node = boost::make_shared<SpeechRecognitionEffect>(source, model, false, "");
    // Declared before the stack that points to it, so it is destroyed after it.
    EffectProcessor processor;
    EffectStack stack(&processor);
    stack.AddEffect(source);
    stack.AddEffect(node);
    PNTest::LogCapture log;
    EXPECT_TRUE(loop.RunUntil([&] { return node->IsProcessed() && !processor.IsBusy(); })) << "never processed";
    return node->ProcessingError();
}

int CountRecordLines(const std::string& record, const std::string& prefix)
{
    int count = 0;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);)
        count += line.rfind(prefix, 0) == 0;
    return count;
}

} // namespace PN::Testing
