/*
 * Exercises the objects a VST3 host hands to plug-ins: parameter change lists, the host
 * application with its messages and attribute lists, and a memory stream, along with the texts for
 * result codes and class ids. The tests call them through the VST3 interfaces as a plug-in would,
 * checking result codes as well as values. Objects obtained from createInstance or new are
 * reference counted and given back with release.
 */
#include "AudioUnitHost/VST3HostObjects.h"

#include <gtest/gtest.h>

#include "Platform/VST3/ClassIdText.h"
#include "Platform/VST3/HostMessage.h"
#include "Platform/VST3/MemoryStream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

TEST(VST3HostObjects, ResultTextsNameTheLinuxCodes)
{
    // Values on both sides of the known range are covered: 7 and a large negative number must fall
    // through to the unknown text, which still shows the number.
    struct Case {
        tresult value;
        const char* text;
    };
    const Case cases[] = {
        {0, "kResultOk/kResultTrue (0)"}, {1, "kResultFalse (1)"},      {2, "kInvalidArgument (2)"},
        {3, "kNotImplemented (3)"},       {4, "kInternalError (4)"},    {5, "kNotInitialized (5)"},
        {6, "kOutOfMemory (6)"},          {-1, "kNoInterface (-1)"},    {7, "unknown (7)"},
        {-2147467263, "unknown (-2147467263)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PN::TResultText(c.value), c.text) << c.value;
}

TEST(VST3HostObjects, ClassIdTextIsTheBytesInOrder)
{
    // The text holds the bytes in memory order as upper-case hex, leading zeros kept, so the word
    // 0x00000001 appears as 00000001 and the whole id takes 32 digits.
    const auto id = InterfaceId::FromWords(0x504E5431, 0x00000001, 0x0A0B0C0D, 0x0E0F1011);
    EXPECT_EQ(VST3::ClassIdText(id.Data()), "504E5431000000010A0B0C0D0E0F1011");
    EXPECT_EQ(VST3::ClassIdText(FUnknown::iid.Data()), "0000000000000000C000000000000046");
}

TEST(VST3HostObjects, ParameterChangesHoldOnePointPerParameter)
{
    // Parameters are looked up by position, not by id: position 1 is the entry with id 7.
    // Positions 2 and -1 lie just outside the list and give null.
    PN::InputParameterChanges changes({{3, 0.25}, {7, 0.5}});
    ASSERT_EQ(changes.getParameterCount(), 2);
    EXPECT_EQ(changes.getParameterData(2), nullptr);
    EXPECT_EQ(changes.getParameterData(-1), nullptr);
    IParamValueQueue* queue = changes.getParameterData(1);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->getParameterId(), 7u);
    EXPECT_EQ(queue->getPointCount(), 1);
    int32 offset = -1;
    ParamValue value = 0;
    EXPECT_EQ(queue->getPoint(0, offset, value), kResultOk);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(value, 0.5);
    EXPECT_EQ(queue->getPoint(1, offset, value), kResultFalse);
    int32 index = 0;
    // The list is input for the plug-in, so adding a point or a parameter is refused and the point
    // count stays at 1.
    EXPECT_EQ(queue->addPoint(5, 1.0, index), kResultFalse);
    EXPECT_EQ(queue->getPointCount(), 1);
    ParamID id = 9;
    EXPECT_EQ(changes.addParameterData(id, index), nullptr);
    void* obj = nullptr;
    EXPECT_EQ(changes.queryInterface(IAudioProcessor::iid.Data(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

TEST(VST3HostObjects, HostApplicationNamesItselfAndMakesMessages)
{
    PN::VST3HostApplication* host = PN::GetVST3HostApplication();
    String128 name{};
    EXPECT_EQ(host->getName(name), kResultOk);
    EXPECT_EQ(std::u16string(name), u"Peltrane");
    // The accented letter is one UTF-16 unit but more than one byte in UTF-8, so a conversion byte
    // by byte would fail here. The name belongs to the process-wide host, hence it is set back
    // afterwards.
    PN::SetVST3HostName("Peltrane Ü");
    EXPECT_EQ(host->getName(name), kResultOk);
    EXPECT_EQ(std::u16string(name), u"Peltrane Ü");
    PN::SetVST3HostName("Peltrane");

    // createInstance takes plain 16-byte arrays, so the interface ids are copied into arrays of
    // that type first.
    TUID messageId, listId, otherId;
    std::memcpy(messageId, IMessage::iid.bytes, 16);
    std::memcpy(listId, IAttributeList::iid.bytes, 16);
    std::memcpy(otherId, IBStream::iid.bytes, 16);
    void* obj = nullptr;
    ASSERT_EQ(host->createInstance(messageId, messageId, &obj), kResultOk);
    auto* message = static_cast<IMessage*>(obj);
    message->setMessageID("hello");
    EXPECT_STREQ(message->getMessageID(), "hello");
    IAttributeList* attributes = message->getAttributes();
    EXPECT_EQ(attributes->setInt("n", 42), kResultOk);
    int64 n = 0;
    EXPECT_EQ(attributes->getInt("n", n), kResultOk);
    EXPECT_EQ(n, 42);
    // The size passed below is in bytes: four UTF-16 units make 8, which leaves room for three
    // letters and the terminator, so "longer" comes back as "lon".
    TChar text[4];
    EXPECT_EQ(attributes->setString("s", u"longer"), kResultOk);
    EXPECT_EQ(attributes->getString("s", text, sizeof text), kResultOk);
    EXPECT_EQ(std::u16string(text), u"lon") << "cut to the buffer, terminated";
    message->release();

    ASSERT_EQ(host->createInstance(listId, listId, &obj), kResultOk);
    static_cast<IAttributeList*>(obj)->release();
    // Asking for a message class through the attribute list interface is refused. The variable
    // still holds the released list's address at this point, so the null check shows that the call
    // itself clears it.
    EXPECT_EQ(host->createInstance(messageId, listId, &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(host->createInstance(otherId, otherId, &obj), kResultFalse);
}

TEST(VST3HostObjects, MemoryStreamReadsBackWhatWasWritten)
{
    // Starts with one reference, owned by the test. The release at the end must therefore return
    // 0, and the stream is not touched after it.
    auto* stream = new MemoryStream;
    char bytes[] = "state";
    int32 done = 0;
    EXPECT_EQ(stream->write(bytes, 5, &done), kResultOk);
    EXPECT_EQ(done, 5);
    int64 position = -1;
    EXPECT_EQ(stream->seek(1, IBStream::kIBSeekSet, &position), kResultOk);
    char in[8] = {};
    // Asks for 8 bytes with 4 left, 5 written less the 1 skipped. A short read still succeeds and
    // reports the true count, and the zeroed buffer supplies the terminator for the comparison.
    EXPECT_EQ(stream->read(in, 8, &done), kResultOk);
    EXPECT_EQ(done, 4);
    EXPECT_STREQ(in, "tate");
    EXPECT_EQ(stream->seek(-1, IBStream::kIBSeekSet, &position), kInvalidArgument);
    EXPECT_EQ(stream->release(), 0u);
}
