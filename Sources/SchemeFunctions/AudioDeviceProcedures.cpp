/*
 * Gives the scripts the list of audio devices and the settings that choose between them. A device
 * travels as an audio_device, whose `device` member answers the queries, while the selection, the
 * channel maps and the buffer size go to AudioHW. Changes there are stored first and applied
 * afterwards. Choosing a device reports through its answer whether applying worked; the other
 * changes give the script no verdict. Scheme arguments are converted before any setting is
 * touched, so a malformed one changes nothing.
 */
#include "SchemeFunctions/AudioDeviceProcedures.h"

#include "AudioHardware/DeviceList.h"
#include "AudioIO/AudioHW.h"
#include "AudioIO/SoundPlayer.h"
#include "AudioIO/SoundRecorderSource.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <libguile.h>

#include <string>
#include <utility>
#include <vector>

namespace PN {
namespace {

// None of these bodies raises pn-error: selecting a device answers #f, and
// storing settings applies them through TryApply, which only logs a failure.

SCM TextOrFalse(const std::string& text)
{
    // An empty string counts as true in Scheme, so #f lets a script test for a missing value
    // directly.
    return text.empty() ? SCM_BOOL_F : ToSCM(text);
}

bool audio_device_same_device(Self<audio_device> self, const audio_device& other)
{
    return self->device.SameDevice(other.device);
}

// Handed over as it is, so an empty name stays a string; the manufacturer and the USB path become
// #f instead.
std::string audio_device_device_name(Self<audio_device> self)
{
    return self->device.DeviceName();
}

// Byte for byte, so that "configure-audio-streamers" gets the same bytes back
// whatever the device's name holds.
SCM audio_device_device_uid(Self<audio_device> self)
{
    const std::string& identifier = self->device.DeviceUID();
    // The #f for an empty identifier can go back into "configure-audio-streamers" too, where it
    // means the system's default device.
    return identifier.empty() ? SCM_BOOL_F : BytesToSCM(identifier);
}

SCM audio_device_device_manufacturer(Self<audio_device> self)
{
    return TextOrFalse(self->device.DeviceManufacturer());
}

std::string audio_device_device_transport_type(Self<audio_device> self)
{
    return self->device.DeviceTransportType();
}

SCM audio_device_device_usb_path(Self<audio_device> self)
{
    return TextOrFalse(self->device.DeviceUSBPath());
}

// The channel pair is not handed to the scripts, only whether there is one.
bool audio_device_preferred_stereo_input_channels(Self<audio_device> self)
{
    int first = 0, second = 0;
    return self->device.PreferredStereoInputChannels(first, second);
}

bool audio_device_preferred_stereo_output_channels(Self<audio_device> self)
{
    int first = 0, second = 0;
    return self->device.PreferredStereoOutputChannels(first, second);
}

int audio_device_min_buffer_size(Self<audio_device> self) { return self->device.MinBufferSize(); }
int audio_device_max_buffer_size(Self<audio_device> self) { return self->device.MaxBufferSize(); }
int audio_device_total_input_channels(Self<audio_device> self) { return self->device.TotalInputChannels(); }
int audio_device_total_output_channels(Self<audio_device> self) { return self->device.TotalOutputChannels(); }

std::string audio_device_input_channel_name(Self<audio_device> self, int channel)
{
    return self->device.InputChannelName(channel);
}

std::string audio_device_output_channel_name(Self<audio_device> self, int channel)
{
    return self->device.OutputChannelName(channel);
}

audio_device new_audio_device()
{
    return audio_device{};
}

int count_audio_devices()
{
    return CountAudioDevices();
}

// Builds the list when the scripts have not counted yet, and answers a position
// outside it with the interpreter's out-of-range error naming the index.
audio_device get_audio_device(int index)
{
    // With three devices, 0 to 2 pass and 3 raises the error. A negative index is refused before
    // the list is counted. The last argument is the position of the offending parameter, and the
    // error call does not return, so the line below sees valid indexes only.
    if (index < 0 || index >= CountAudioDevices())
        CatchSchemeError([index] { scm_out_of_range_pos("get-audio-device", scm_from_int(index), scm_from_int(1)); });
    return audio_device{GetAudioDevice(index)};
}

audio_device current_input_device() { return audio_device{AudioHW::CurrentInputDevice()}; }
audio_device current_output_device() { return audio_device{AudioHW::CurrentOutputDevice()}; }
std::vector<int> current_input_device_channels() { return AudioHW::InputChannelMap(); }
std::vector<int> current_output_device_channels() { return AudioHW::OutputChannelMap(); }

// The device's own default channels, whatever channel map is in force; the flag is true for the
// input side and false for the output side.
std::vector<int> default_input_device_channels()
{
    return AudioHW::CurrentInputDevice().DefaultChannels(true);
}

std::vector<int> default_output_device_channels()
{
    return AudioHW::CurrentOutputDevice().DefaultChannels(false);
}

// #f (or #nil) follows the system's default device; a string is taken one
// byte per character, the form "audio-device-device-uid" gives.
std::string IdentifierFromSCM(SCM value, int position)
{
    if (!FromSCM<bool>(value))
        return {};
    // An identifier holding é in UTF-8, the bytes C3 A9, arrives as two characters and becomes
    // those two bytes again. The position tells the error which argument was wrong.
    return CatchSchemeError([&] { return BytesFromSCM(value, position, "configure-audio-streamers"); });
}

void configure_audio_streamers(SCM input, SCM output, int bufferSize, bool inputEnabled)
{
    // Separate statements fix the order: when both arguments are bad, the error names the first.
    const std::string inputIdentifier = IdentifierFromSCM(input, 1);
    const std::string outputIdentifier = IdentifierFromSCM(output, 2);
    AudioHW::Configure(inputIdentifier, outputIdentifier, bufferSize, inputEnabled);
    AudioHW::TryApply(true, true);
}

// Applies both sides: a selected output is refused too while the selected
// input is missing. The identifier stays selected either way.
bool SelectAndApply()
{
    // Apply signals a refusal by throwing. Every exception ends here as false, so the script sees
    // #f and no error.
    try {
        AudioHW::Apply(true, true);
        return true;
    } catch (...) {
        return false;
    }
}

bool set_current_input_device(audio_device& device)
{
    // Despite the setter's name, it is given the device's identifier, not its display name.
    AudioHW::SetInputDeviceName(device.device.DeviceUID());
    return SelectAndApply();
}

bool set_current_output_device(audio_device& device)
{
    // As for the input, the identifier is what selects the device.
    AudioHW::SetOutputDeviceName(device.device.DeviceUID());
    return SelectAndApply();
}

void set_follows_default_input_device()
{
    AudioHW::FollowDefaultInputDevice();
    // TryApply rather than SelectAndApply, as this procedure has no answer to give.
    AudioHW::TryApply(true, true);
}

bool is_following_default_input_device() { return AudioHW::IsFollowingDefaultInputDevice(); }

void set_follows_default_output_device()
{
    AudioHW::FollowDefaultOutputDevice();
    AudioHW::TryApply(true, true);
}

bool is_following_default_output_device() { return AudioHW::IsFollowingDefaultOutputDevice(); }

// (("identifier" channel ...) ...) walked up to its first tail that is not a
// pair; the first entry of an identifier counts. A Scheme error frees what was
// converted so far (the conversions of one entry clean up after themselves).
AudioHW::ChannelMapTable ChannelMapFromSCM(SCM value)
{
    // Stays empty for #f, which is therefore a valid way to give no maps.
    AudioHW::ChannelMapTable table;
    if (!FromSCM<bool>(value))
        return table;
    // A Scheme error leaves by a jump that runs no C++ destructors, so the table's destruction is
    // registered for that path. The table must exist before this line, which takes its address.
    detail::UnwindCleanup cleanup(detail::DestroyObject<AudioHW::ChannelMapTable>, &table);
    detail::ForEachInList(value, 0, "set-device-channels", [&](SCM entry) {
        // Reports an entry such as 5 as not being a pair before the conversion below tries to take
        // it apart.
        if (!detail::IsPair(entry))
            detail::NotAPair(entry, 0, "car", __PRETTY_FUNCTION__, __LINE__);
        // insert leaves an existing key alone: (("a" 0 1) ("a" 2 3)) maps "a" to channels 0 and 1.
        table.insert(FromSCM<std::pair<std::string, std::vector<int>>>(entry, 0, "set-device-channels"));
    });
    return table;
}

void set_device_channels(SCM input, SCM output)
{
    // Both converted before either is stored: an error leaves the maps in force.
    const AudioHW::ChannelMapTable inputMaps = CatchSchemeError([&] { return ChannelMapFromSCM(input); });
    // inputMaps already exists here, and a bare Scheme jump would skip its destructor, so this
    // conversion needs CatchSchemeError as well.
    const AudioHW::ChannelMapTable outputMaps = CatchSchemeError([&] { return ChannelMapFromSCM(output); });
    // Both sides are always handed over: #f for one passes an empty table for it and does not mean
    // "leave this side as it is".
    AudioHW::SetChannelMaps(inputMaps, outputMaps);
    AudioHW::TryApply(true, true);
}

// Unlike the other setters here, this one makes no apply call of its own.
void set_match_sample_rate(bool match)
{
    SetMatchSampleRate(match);
}

// These two give counts instead of calling back: a script learns of a change by comparing with its
// previous reading.
int device_list_change_count() { return DeviceListChangeCount(); }
int input_rate_change_count() { return InputRateChangeCount(); }

} // namespace

void RegisterAudioDeviceSchemeProcedures()
{
    // Makes repeated calls harmless: the procedures are added once. The flag is a plain bool
    // without a lock, so registration belongs on a single thread.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("audio-device-same-device", audio_device_same_device),
        PN_SCHEME_PROCEDURE("audio-device-device-name", audio_device_device_name),
        PN_SCHEME_PROCEDURE("audio-device-device-uid", audio_device_device_uid),
        PN_SCHEME_PROCEDURE("audio-device-device-manufacturer", audio_device_device_manufacturer),
        PN_SCHEME_PROCEDURE("audio-device-device-transport-type", audio_device_device_transport_type),
        PN_SCHEME_PROCEDURE("audio-device-device-usb-path", audio_device_device_usb_path),
        PN_SCHEME_PROCEDURE("audio-device-preferred-stereo-input-channels",
                            audio_device_preferred_stereo_input_channels),
        PN_SCHEME_PROCEDURE("audio-device-preferred-stereo-output-channels",
                            audio_device_preferred_stereo_output_channels),
        PN_SCHEME_PROCEDURE("audio-device-min-buffer-size", audio_device_min_buffer_size),
        PN_SCHEME_PROCEDURE("audio-device-max-buffer-size", audio_device_max_buffer_size),
        PN_SCHEME_PROCEDURE("audio-device-total-input-channels", audio_device_total_input_channels),
        PN_SCHEME_PROCEDURE("audio-device-total-output-channels", audio_device_total_output_channels),
        PN_SCHEME_PROCEDURE("audio-device-input-channel-name", audio_device_input_channel_name),
        PN_SCHEME_PROCEDURE("audio-device-output-channel-name", audio_device_output_channel_name),
        PN_SCHEME_PROCEDURE("new-audio-device", new_audio_device),
        PN_SCHEME_CLASS_PROCEDURES("audio-device", audio_device),
        PN_SCHEME_PROCEDURE("count-audio-devices", count_audio_devices),
        PN_SCHEME_PROCEDURE("get-audio-device", get_audio_device),
        PN_SCHEME_PROCEDURE("current-input-device", current_input_device),
        PN_SCHEME_PROCEDURE("current-output-device", current_output_device),
        PN_SCHEME_PROCEDURE("current-input-device-channels", current_input_device_channels),
        PN_SCHEME_PROCEDURE("current-output-device-channels", current_output_device_channels),
        PN_SCHEME_PROCEDURE("default-input-device-channels", default_input_device_channels),
        PN_SCHEME_PROCEDURE("default-output-device-channels", default_output_device_channels),
        PN_SCHEME_PROCEDURE("configure-audio-streamers", configure_audio_streamers),
        PN_SCHEME_PROCEDURE("set-current-input-device", set_current_input_device),
        PN_SCHEME_PROCEDURE("set-current-output-device", set_current_output_device),
        PN_SCHEME_PROCEDURE("set-follows-default-input-device", set_follows_default_input_device),
        PN_SCHEME_PROCEDURE("is-following-default-input-device", is_following_default_input_device),
        PN_SCHEME_PROCEDURE("set-follows-default-output-device", set_follows_default_output_device),
        PN_SCHEME_PROCEDURE("is-following-default-output-device", is_following_default_output_device),
        PN_SCHEME_PROCEDURE("set-device-channels", set_device_channels),
        PN_SCHEME_PROCEDURE("set-match-sample-rate", set_match_sample_rate),
        PN_SCHEME_PROCEDURE("device-list-change-count", device_list_change_count),
        PN_SCHEME_PROCEDURE("input-rate-change-count", input_rate_change_count),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
