// The scripts' audio-device procedures, called from Scheme, against a JACK
// server with its dummy driver (2 in, 2 out) and two ALSA null PCMs, one with a
// non-ASCII name, all through PortAudio.
#include "AudioHardware/DeviceList.h"
#include "AudioHardware/DeviceObs.h"
#include "AudioHardware/support/AudioTestEnv.h"
#include "SchemeFunctions/AudioDeviceProcedures.h"
#include "Support/LogCapture.h"
#include "Support/Pattern.h"
#include "Support/RunTool.h"
#include "Support/SchemeEval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

// The identifier puts "io" between the host API and the device name, so it differs from the
// displayed name, "JACK Audio Connection Kit / system". The Scheme prelude repeats this text as
// jack-uid, so both have to change together.
const std::string kJackUid = "JACK Audio Connection Kit / io / system";
const std::string kAccentedPcm = "pn_null_\xc3\xa9"; // é in UTF-8

// The ALSA configuration first: the JACK server then makes itself the default
// server, which the configuration would otherwise point elsewhere. Made before
// PortAudio is first used, so that the server is stopped only after PortAudio
// let go of it at exit.
struct Backends {
    // The member initialisers have already started one server when this body runs, so the loop
    // allows up to three further starts, four in all. If none of them answers, the tests report it
    // through Running().
    Backends()
    {
        // A loaded machine now and then keeps jackd from answering in time.
        for (int attempt = 0; attempt < 3 && !jack->Running(); ++attempt) {
            // The old server has to be gone before its successor is built. With the assignment
            // alone, make_unique would construct the new server while the old one still existed.
            jack.reset();
            jack = std::make_unique<PNTest::JackDummyServer>(48000, 256);
        }
    }
    // The order of the members matters: alsa writes into folder's path, and jack has to come after
    // alsa. Destruction runs the other way, so the folder goes last.
    PNTest::ScratchFolder folder;
    PNTest::AlsaNullConfig alsa{folder.Path(), {"pn_null_plain", kAccentedPcm}};
    std::unique_ptr<PNTest::JackDummyServer> jack = std::make_unique<PNTest::JackDummyServer>(48000, 256);
};

// The backends are built at the first call and shared by all tests of the process, so a test that
// changes the PCM list has to put it back.
Backends& Env()
{
    static Backends backends;
    return backends;
}

// The result comes back as displayed text, with strings unquoted. Definitions outlive a call, so a
// test can define a name in one Eval and use it in a later one.
std::string Eval(const std::string& code)
{
    return PNTest::EvalWithPrimitives(code, PN::RegisterAudioDeviceSchemeProcedures);
}

// Scheme helpers every test uses, and the devices under test by name.
const char* const kPrelude = R"(
(define (device-by-uid uid)
  (let loop ((i 0))
    (cond ((= i (count-audio-devices)) #f)
          ((equal? (audio-device-device-uid (get-audio-device i)) uid) (get-audio-device i))
          (else (loop (+ i 1))))))
(define (error-of thunk)
  (catch #t (lambda () (thunk) 'no-error) (lambda (key . args) key)))
(define jack-uid "JACK Audio Connection Kit / io / system")
(define plain-uid "ALSA / io / pn_null_plain")
;; One character per byte of the UTF-8 name.
(define accented-uid (string-append "ALSA / io / pn_null_" (string (integer->char #xC3) (integer->char #xA9))))
(define (same? a b) (audio-device-same-device a b))
)";

class AudioDeviceProcedures : public ::testing::Test {
protected:
    // A failed assertion here skips the test body. The prelude is evaluated again for each test,
    // which merely redefines the same helpers.
    void SetUp() override
    {
        ASSERT_TRUE(Env().jack->Running()) << "jackd did not start";
        ASSERT_TRUE(Env().jack->DeviceListed(kJackUid)) << "PortAudio does not list the JACK server's device";
        Eval(kPrelude);
    }
};

// The smallest power of two from 64 that holds the JACK system ports' largest
// latency as jack_lsp reports it (PortAudio's default latencies come from there).
int BufferSizeFromJackLatencies()
{
    // The listing is limited to the ports of the "system:" client on the dummy server, addressed
    // by its name so that another JACK server on the machine is not asked.
    const std::string listing = PNTest::RunTool({"jack_lsp", "-s", Env().jack->Name(), "-l", "system:"}).out;
    // The two groups are the smallest and the largest latency of a port. found[0] is the whole
    // match, so found[2] below is the largest.
    static const PNTest::Pattern latency(R"(latency = \[ (\d+) (\d+) \])");
    int largest = 0;
    for (const std::vector<std::string>& found : latency.FindAll(listing))
        largest = std::max(largest, std::stoi(found[2]));
    // Doubling stops at the first size that is not below the latency: 512 gives 64, 128, 256, 512,
    // while 600 would go on to 1024. With no match, largest stays 0 and the result is 64, which
    // the caller takes as a failure.
    int size = 64;
    while (size < largest)
        size *= 2;
    return size;
}

TEST_F(AudioDeviceProcedures, TheJackDeviceIsListedWithItsChannelsAndBufferSizes)
{
    const int size = BufferSizeFromJackLatencies();
    ASSERT_GT(size, 64) << "jack_lsp reported no latencies";
    // The largest buffer size is expected to be eight times the smallest, so 512 would go with
    // 4096.
    EXPECT_EQ(Eval("(let ((d (device-by-uid jack-uid)))"
                   "  (list (audio-device-device-name d)"
                   "        (audio-device-total-input-channels d) (audio-device-total-output-channels d)"
                   "        (audio-device-min-buffer-size d) (audio-device-max-buffer-size d)))"),
              "(JACK Audio Connection Kit / system 2 2 " + std::to_string(size) + " " + std::to_string(8 * size) + ")");
    // Channel names are made from the index plus one, without a look at the channel count: index 7
    // gives "Channel 8" on a device with two channels and on an empty one alike.
    EXPECT_EQ(Eval("(let ((d (device-by-uid jack-uid)))"
                   "  (list (audio-device-input-channel-name d 0) (audio-device-input-channel-name d 7)"
                   "        (audio-device-output-channel-name d 0) (audio-device-output-channel-name (new-audio-device) 7)))"),
              "(Channel 1 Channel 8 Channel 1 Channel 8)");
}

// Its own test, so that (run alone, as ctest runs it) nothing has listed the
// devices before.
TEST(AudioDeviceProceduresFirstCall, GetAudioDeviceBuildsTheListFirst)
{
    ASSERT_TRUE(Env().jack->Running()) << "jackd did not start";
    Eval(kPrelude);
    // No count-audio-devices call comes before this one. Were the list still empty, index 0 would
    // be refused and error-of would give out-of-range instead.
    EXPECT_EQ(Eval("(error-of (lambda () (audio-device-total-output-channels (get-audio-device 0))))"), "no-error");
    // An empty device has #f as its identifier, so any other answer shows that index 0 is a real
    // entry.
    EXPECT_NE(Eval("(audio-device-device-uid (get-audio-device 0))"), "#f");
}

TEST_F(AudioDeviceProcedures, AnIndexOutsideTheListIsOutOfRange)
{
    // The count itself is the first index past the end, and -1 is the nearest one before the
    // start, so both edges are tried.
    const std::string count = Eval("(count-audio-devices)");
    for (const std::string& index : {std::string("-1"), count}) {
        // The handler takes the error apart: args holds the position of the refused argument, 1,
        // and its value.
        EXPECT_EQ(Eval("(catch #t (lambda () (get-audio-device " + index +
                       ")) (lambda (key subr message args rest) (list key subr args)))"),
                  "(out-of-range get-audio-device (1 " + index + "))")
            << "index " << index;
    }
}

TEST_F(AudioDeviceProcedures, NewDevicesAndThePlatformsEmptyProperties)
{
    // The name is measured with string-length because an empty string would leave nothing to see
    // in the displayed list. An empty device is the same as itself, yet two empty devices differ,
    // although both have #f as identifier.
    EXPECT_EQ(Eval("(let ((d (new-audio-device)))"
                   "  (list (audio-device-device-uid d) (string-length (audio-device-device-name d))"
                   "        (audio-device-total-input-channels d) (audio-device-total-output-channels d)"
                   "        (audio-device-min-buffer-size d) (audio-device-max-buffer-size d)"
                   "        (same? d d) (same? d (new-audio-device)) (same? d (device-by-uid jack-uid))))"),
              "(#f 0 0 0 0 0 #t #f #f)");
    for (const char* device : {"(new-audio-device)", "(device-by-uid jack-uid)", "(device-by-uid plain-uid)"}) {
        EXPECT_EQ(Eval(std::string("(let ((d ") + device + "))"
                       "  (list (audio-device-device-manufacturer d) (audio-device-device-usb-path d)"
                       "        (string-length (audio-device-device-transport-type d))))"),
                  "(#f #f 0)")
            << device;
    }

    ::testing::internal::CaptureStdout();
    // Both procedures write a line to the standard output, hence the capture. The expected order
    // of the lines relies on the arguments of list being evaluated from left to right.
    const std::string answers = Eval("(let ((d (device-by-uid jack-uid)))"
                                     "  (list (audio-device-preferred-stereo-input-channels d)"
                                     "        (audio-device-preferred-stereo-output-channels d)"
                                     "        (audio-device-preferred-stereo-input-channels (new-audio-device))))");
    // This ends the capture, so it comes before the expectations, whose failure messages belong on
    // the real output.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answers, "(#f #f #f)");
    EXPECT_EQ(printed, "placeholder bool PN::AudioDevice::PreferredStereoInputChannels(int &, int &) const\n"
                       "placeholder bool PN::AudioDevice::PreferredStereoOutputChannels(int &, int &) const\n"
                       "placeholder bool PN::AudioDevice::PreferredStereoInputChannels(int &, int &) const\n");
}

TEST_F(AudioDeviceProcedures, DevicesKeepTheirIdentityAcrossRebuilds)
{
    // These names stay defined for the rest of the test. The later counts are taken relative to
    // changes, so it does not matter how many device changes came before.
    Eval("(define kept (device-by-uid plain-uid))"
         "(define jack-kept (device-by-uid jack-uid))"
         "(define changes (device-list-change-count))");
    // The inner loop looks for the index of kept and has no end check; if the device were not
    // listed, get-audio-device would raise out-of-range.
    EXPECT_EQ(Eval("(let ((i (let loop ((i 0)) (if (same? (get-audio-device i) kept) i (loop (+ i 1))))))"
                   "  (list (same? (get-audio-device i) (get-audio-device i)) (same? kept jack-kept)"
                   "        (same? (current-output-device) jack-kept)))"),
              "(#t #f #t)")
        << "two objects for one index, and the default output, are the same device";

    // The argument true forces the rebuild although the set of devices is the same as before.
    PN::RefreshDeviceList(true);
    EXPECT_EQ(Eval("(list (same? kept (device-by-uid plain-uid)) (same? jack-kept (device-by-uid jack-uid))"
                   "      (audio-device-total-output-channels kept) (device-list-change-count))"),
              "(#t #t " + Eval("(audio-device-total-output-channels (device-by-uid plain-uid))") + " " +
                  Eval("changes") + ")")
        << "a forced rebuild keeps every device's object and is no device change";

    // The system tells of a removed device: the list is rebuilt on the main thread.
    const auto notify = [](const char* action) {
        // The sound card in the event is invented. What counts is the callback, an unforced
        // update, which has to find the change in the ALSA configuration by itself.
        PN::DeviceObs::OnDeviceEvent(action, "/devices/pn-test/sound/card9", [] { PN::UpdateDeviceList(); });
    };
    // The configuration is rewritten before the event is sent, because the update that the event
    // starts reads it.
    Env().alsa.SetPcms({kAccentedPcm});
    notify("remove");
    EXPECT_EQ(Eval("(list (device-by-uid plain-uid) (string-length (audio-device-device-name kept))"
                   "      (audio-device-total-input-channels kept) (audio-device-total-output-channels kept)"
                   "      (audio-device-min-buffer-size kept) (audio-device-max-buffer-size kept)"
                   "      (equal? (audio-device-device-uid kept) plain-uid) (same? kept kept)"
                   "      (- (device-list-change-count) changes))"),
              "(#f 0 0 0 0 0 #t #t 1)")
        << "a vanished device reads empty, keeps its identifier, and the change is counted once";

    Env().alsa.SetPcms({"pn_null_plain", kAccentedPcm});
    notify("add");
    // The difference is still taken from the first baseline: one change for the removal and one
    // for the return make 2. The input rate counter stays at 0 through all of it.
    EXPECT_EQ(Eval("(list (same? kept (device-by-uid plain-uid)) (> (audio-device-total-output-channels kept) 0)"
                   "      (- (device-list-change-count) changes) (input-rate-change-count))"),
              "(#t #t 2 0)")
        << "a device that comes back is the same device again";
}

TEST_F(AudioDeviceProcedures, IdentifiersSelectDevicesByteForByte)
{
    PNTest::LogCapture log;
    // The identifier has 12 characters for "ALSA / io / ", 8 for "pn_null_" and 2 for the bytes of
    // the accented letter, 22 in all. Decoded, it would have 21.
    EXPECT_EQ(Eval("(let ((d (device-by-uid accented-uid)))"
                   "  (list (string-length (audio-device-device-uid d)) (audio-device-device-name d)))"),
              "(" + std::to_string(std::string("ALSA / io / " + kAccentedPcm).size()) + " ALSA / " + kAccentedPcm +
                  ")")
        << "the identifier has one character per byte, the name is decoded";
    // A missing input keeps the streams from opening (the null PCM is slow to
    // open under ThreadSanitizer); the identifiers are stored all the same.
    EXPECT_EQ(Eval("(configure-audio-streamers \"ALSA / io / not there\""
                   "  (audio-device-device-uid (device-by-uid accented-uid)) 512 #f)"
                   "(list (same? (current-output-device) (device-by-uid accented-uid))"
                   "      (is-following-default-input-device) (is-following-default-output-device)"
                   "      (audio-device-device-uid (current-input-device)))"),
              "(#t #f #f #f)");
    // No Scheme error reaches the script, as the evaluation above ran on to its list, so the log
    // is the place to look for the failure.
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "AudioHW::Apply failed: ")) << "the failure is only logged";
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "The selected input device is invalid."));

    // Both #f and #nil stand for following the default device, on either side. The default is the
    // JACK device, with channels 0 and 1 in each direction.
    EXPECT_EQ(Eval("(configure-audio-streamers #f #nil 256 #f)"
                   "(list (is-following-default-input-device) (is-following-default-output-device)"
                   "      (same? (current-output-device) (device-by-uid jack-uid))"
                   "      (same? (current-input-device) (device-by-uid jack-uid))"
                   "      (default-output-device-channels) (default-input-device-channels))"),
              "(#t #t #t #t (0 1) (0 1))");
    // A symbol is neither a string nor false, so it is refused as an argument of the wrong type.
    EXPECT_EQ(Eval("(error-of (lambda () (configure-audio-streamers 'jack #f 256 #f)))"), "wrong-type-arg");
}

TEST_F(AudioDeviceProcedures, SelectingADeviceAppliesBothSides)
{
    // The selection belongs to the process and not to the test, so the test begins by letting both
    // sides follow the default.
    Eval("(configure-audio-streamers #f #f 256 #f)");
    // The first element tells whether applying the selection succeeded. It has to be evaluated
    // before the query beside it, which reads the state it leaves.
    EXPECT_EQ(Eval("(list (set-current-output-device (device-by-uid jack-uid)) (is-following-default-output-device))"),
              "(#t #f)");
    EXPECT_EQ(Eval("(list (set-current-output-device (new-audio-device)) (is-following-default-output-device)"
                   "      (same? (current-output-device) (device-by-uid jack-uid)))"),
              "(#t #t #t)")
        << "an empty device follows the default output";
    EXPECT_EQ(Eval("(list (set-current-input-device (device-by-uid jack-uid)) (is-following-default-input-device))"),
              "(#t #f)");
    Eval("(set-follows-default-input-device)");
    EXPECT_EQ(Eval("(is-following-default-input-device)"), "#t");

    // This stores an input that does not exist, and it stays stored for the selection that
    // follows.
    Eval("(configure-audio-streamers \"ALSA / io / not there\" #f 256 #f)");
    EXPECT_EQ(Eval("(list (set-current-output-device (device-by-uid plain-uid)) (is-following-default-output-device)"
                   "      (same? (current-output-device) (device-by-uid plain-uid)))"),
              "(#f #f #t)")
        << "a missing input fails the selection of a valid output, which stays selected";
    // The stored input is still missing here, and changing this setting must not disturb the
    // selected output.
    Eval("(set-match-sample-rate #t)");
    EXPECT_EQ(Eval("(same? (current-output-device) (device-by-uid plain-uid))"), "#t");
}

TEST_F(AudioDeviceProcedures, ChannelMapsAreConvertedWholeBeforeTheyAreStored)
{
    // The cases start from the default devices, so the output channels read below are those of the
    // JACK device.
    Eval("(configure-audio-streamers #f #f 256 #f)");
    struct Case {
        const char* what;
        std::string call;
        const char* outcome;
        // The same value is expected directly after the call and after the maps are applied again.
        const char* channels; // in use after the maps are applied again
    };
    // The cases build on one another: the first one stores channel 1, and the three refused maps
    // must leave it in place, although the bare string comes after a valid entry for channel 0.
    // The number 4294967296 is 2 to the 32nd, one more than 32 bits can hold. In (0 . 1) the walk
    // takes 0 and stops at the tail.
    const Case cases[] = {
        {"the first entry of an identifier counts", "(set-device-channels #f `((,jack-uid 1) (,jack-uid 0)))",
         "no-error", "(1)"},
        {"a bare string as an entry", "(set-device-channels #f `((,jack-uid 0) ,jack-uid))", "wrong-type-arg", "(1)"},
        {"an input map's key that is not a string", "(set-device-channels '((5 0)) #f)", "wrong-type-arg", "(1)"},
        {"a channel outside 32 bits", "(set-device-channels #f `((,jack-uid 4294967296)))", "out-of-range", "(1)"},
        {"an improper tail ends the walk", "(set-device-channels #f `((,jack-uid 0 . 1) . tail))", "no-error", "(0)"},
        {"#f and #f: every channel", "(set-device-channels #f #f)", "no-error", "(0 1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Eval("(error-of (lambda () " + c.call + "))"), c.outcome) << c.what;
        EXPECT_EQ(Eval("(current-output-device-channels)"), c.channels) << c.what;
        // Following the default output applies the stored maps once more, so a half-stored map
        // would show up in the second reading.
        Eval("(set-follows-default-output-device)");
        EXPECT_EQ(Eval("(current-output-device-channels)"), c.channels) << c.what << ", applied again";
    }
}

} // namespace
