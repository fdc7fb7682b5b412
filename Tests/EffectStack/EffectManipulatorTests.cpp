// Draggable handles answered by Scheme procedures, in the embedded
// interpreter: the rows as the scripts give them, a drag answered with a node
// and a position, and the answers that are not. Script values stand for nodes
// as small integers here: the test's "convert-effect-from-scm" hands the node
// of that number back through the primitive the Scheme API will provide.

#include "EffectStack/EffectFromSCM.h"
#include "EffectStack/EffectManipulator.h"
#include "EffectStack/support/GraphTesting.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>
#include <libguile.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

std::vector<SoundEffectPtr>& Nodes()
{
    static std::vector<SoundEffectPtr> nodes;
    return nodes;
}

void DeliverTestNode(int index)
{
    if (index >= 0 && static_cast<size_t>(index) < Nodes().size())
        DeliverConvertedEffect(Nodes()[static_cast<size_t>(index)]);
}

class ManipulatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WithGuile([] {
            static const SchemeProcedure procedures[] = {
                PN_SCHEME_PROCEDURE("deliver-test-node", DeliverTestNode),
            };
            DefineSchemeModule("pn manipulator-test", procedures);
            scm_c_use_module("pn manipulator-test");
            scm_c_primitive_load(PN_SOURCE_DIR "/scm/handler.scm");
            // Node number n stands for test node n; anything else for no node.
            scm_c_eval_string("(define (convert-effect-from-scm value)"
                              "  (when (integer? value) (deliver-test-node value)))");
        });
        for (int i = 0; i < 3; ++i)
            Nodes().push_back(boost::make_shared<SourceNode>(2, 48000, 100 + i));
    }

    // The manipulator of the rows written in Scheme; null when converting them raised an error,
    // whose report goes to `error`.
    static boost::shared_ptr<EffectManipulator> Make(const std::string& handles, const std::string& cutHandles,
                                                     std::string* error = nullptr)
    {
        boost::shared_ptr<EffectManipulator> made;
        WithGuile([&] {
            auto report = CatchGuileErrors([&] {
                SCM h = scm_c_eval_string(handles.c_str());
                SCM c = scm_c_eval_string(cutHandles.c_str());
                made = MakeEffectManipulator(h, c, true);
            });
            if (report && error)
                *error = *report;
        });
        return made;
    }
};

} // namespace

TEST_F(ManipulatorTest, RowsCountTheirHandles)
{
    auto m = Make("`(((100 . ,car) (200 . ,cdr)) ())", "`((((300 . #t) . ,car)) (((400 . #f) . ,car) ((500 . 0) . ,car)))");
    ASSERT_TRUE(m);
    struct Case {
        int row;
        int handles, cutHandles;
    } cases[] = {{0, 2, 1}, {1, 0, 2}, {2, 0, 0}, {5, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(m->HandleCount(c.row), c.handles) << "row " << c.row;
        EXPECT_EQ(m->CutHandleCount(c.row), c.cutHandles) << "row " << c.row;
    }
    EXPECT_EQ(m->HandlePosition(0, 1), 200);
    EXPECT_EQ(m->CutHandlePosition(1, 1), 500);
    EXPECT_TRUE(m->CutHandleValue(0, 0));
    EXPECT_FALSE(m->CutHandleValue(1, 0));
    EXPECT_TRUE(m->CutHandleValue(1, 1)) << "any value but #f puts the handle before its position";
    EXPECT_TRUE(m->Mode());

    // A row that is not a list is an empty row.
    auto loose = Make("`(5 ((7 . ,car)))", "'()");
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->HandleCount(0), 0);
    EXPECT_EQ(loose->HandleCount(1), 1);
}

TEST_F(ManipulatorTest, BadRowsRaiseTheInterpretersError)
{
    struct Case {
        const char* handles;
        const char* cutHandles;
        const char* reported;
    } cases[] = {
        {"'((100))", "'()", "pair"},
        {"`(((\"100\" . ,car)))", "'()", "exact integer"},
        {"'()", "`(((300 . ,car)))", "pair"},
        {"'()", "`((((1.5 . #t) . ,car)))", "exact integer"},
    };
    for (const Case& c : cases) {
        AssertionCapture assertions;
        std::string error;
        EXPECT_FALSE(Make(c.handles, c.cutHandles, &error)) << c.handles << " " << c.cutHandles;
        EXPECT_NE(error.find(c.reported), std::string::npos) << error;
    }
}

TEST_F(ManipulatorTest, ADragIsAnsweredWithANodeAndAPosition)
{
    auto m = Make("`(((0 . ,(lambda (pos) (cons 1 (+ pos 200))))))",
                  "`((((10 . #t) . ,(lambda (pos) (cons 2 (- pos 1))))))");
    ASSERT_TRUE(m);
    PN::SampleTime newPos = -1;
    EXPECT_EQ(m->Manipulate(0, 0, 1000, newPos), Nodes()[1]);
    EXPECT_EQ(newPos, 1200);
    EXPECT_EQ(m->ManipulateCut(0, 0, 50, newPos), Nodes()[2]);
    EXPECT_EQ(newPos, 49);
    // Large positions travel whole.
    EXPECT_EQ(m->Manipulate(0, 0, PN::SampleTime(1) << 40, newPos), Nodes()[1]);
    EXPECT_EQ(newPos, (PN::SampleTime(1) << 40) + 200);
}

TEST_F(ManipulatorTest, AnAnswerThatIsNotANodeAndAPositionGivesNoNode)
{
    struct Case {
        const char* procedure;
        bool aborted;        // the call is logged as aborted, with position 0
        const char* assertion;
        PN::SampleTime newPos;
    } cases[] = {
        {"(lambda (pos) (error \"no such gain\"))", true, "scm_is_pair(s)", 0},
        {"(lambda (pos) 42)", true, "scm_is_pair(s)", 0},
        {"(lambda (pos) (cons 0 \"far\"))", true, nullptr, 0},
        {"(lambda (pos) (cons 'nothing 7))", false, nullptr, 0}, // the scripts deliver no node: refused whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.procedure);
        auto m = Make(std::string("`(((0 . ,") + c.procedure + ")))", "'()");
        ASSERT_TRUE(m);
        LogCapture log;
        AssertionCapture assertions;
        PN::SampleTime newPos = -1;
        EXPECT_EQ(m->Manipulate(0, 0, 100, newPos), nullptr);
        EXPECT_EQ(newPos, c.newPos);
        EXPECT_EQ(log.Has(PN::LogLevel::Error, "Got an unexpected exception calling \"handle procedure"), c.aborted);
        if (c.assertion) {
            bool found = false;
            for (const std::string& e : assertions.Expressions())
                found = found || e == c.assertion;
            EXPECT_TRUE(found);
        }
    }
}
