// The selection procedures of corvel-primitive. Channel numbers, indices and
// counts outside their range are refused with the interpreter's out-of-range
// error naming the procedure and the argument; nothing here indexes unchecked.

#include "SchemeFunctions/SelectionClass.h"
#include "SchemeFunctions/WrapError.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <libguile.h>

namespace PN {

// The record is looked up on the first call, not during static initialisation, and the same
// pointer is returned from then on.
SchemeTypeRecord* SelectionTypeRecord()
{
    static SchemeTypeRecord* record = ModuleTypeRecord("_p_selection");
    return record;
}

namespace {

// Must run before the per-channel methods of selection, which index without a check. `position` is
// the argument's number in the script call, where the selection itself is 1. A selection without
// channels refuses every number.
void CheckChannel(const selection& s, int channel, const char* procedure, int position)
{
    if (channel < 0 || channel >= s.channel_count())
        ThrowOutOfRange(procedure, position, channel);
}

// A frame count: an exact integer in the signed 64-bit range.
SampleTime SelectionFramesArg(SCM value, int position, const char* procedure)
{
    // The procedure name and position are handed to the conversion for its error, and
    // CatchSchemeError keeps the interpreter from jumping over live C++ objects.
    return CatchSchemeError([&] { return FromSCM<SampleTime>(value, position, procedure); });
}

// The binary operations: a new selection from this one and another.
template <selection (selection::*Operation)(const selection&) const>
selection Combined(Self<selection> s, const selection& other)
{
    // The method is a template argument, so each instantiation is an ordinary function that fits
    // the procedure table; remove, add, insert, erase and scramble share this body.
    return ((*s).*Operation)(other);
}

selection new_selection()
{
    return selection();
}

int selection_channel_count(Self<selection> s)
{
    return s->channel_count();
}

bool selection_selection_empty(Self<selection> s)
{
    return s->selection_empty();
}

bool selection_channel_empty(Self<selection> s, int channel)
{
    // With 2 channels, 0 and 1 pass; 2 and -1 are refused before the ensemble is indexed.
    CheckChannel(*s, channel, "selection-channel-empty", 2);
    return s->channel_empty(channel);
}

bool selection_selection_equal(Self<selection> s, const selection& other)
{
    return s->selection_equal(other);
}

// Registered together with the next function under one script name; this is the form without a
// count, which gives one channel.
selection selection_to_single_channel(Self<selection> s)
{
    return s->to_single_channel();
}

selection selection_to_single_channel_count(Self<selection> s, int count)
{
    // 0 is accepted and gives a selection without channels; only negative counts are refused.
    if (count < 0)
        ThrowOutOfRange("selection-to-single-channel", 2, count);
    return s->to_single_channel(count);
}

selection selection_offset_selection(Self<selection> s, SCM delta)
{
    return s->offset_selection(SelectionFramesArg(delta, 2, "selection-offset-selection"));
}

selection selection_grow_selection(Self<selection> s, SCM before, SCM after)
{
    // Converted in separate statements because C++ leaves the order of call arguments open: with
    // two bad values, the error is reliably about argument 2.
    const SampleTime b = SelectionFramesArg(before, 2, "selection-grow-selection");
    const SampleTime a = SelectionFramesArg(after, 3, "selection-grow-selection");
    return s->grow_selection(b, a);
}

SampleTime selection_selection_pos(Self<selection> s)
{
    return s->selection_pos();
}

// The per-channel form of the dispatcher below. An existing channel that selects nothing is no
// error and gives 0.
SampleTime selection_selection_pos_channel(Self<selection> s, int channel)
{
    CheckChannel(*s, channel, "selection-selection-pos", 2);
    return s->selection_pos(channel);
}

SampleTime selection_selection_span(Self<selection> s)
{
    return s->selection_span();
}

// Existing but empty channels give 0 here as well, so only a channel number outside the range
// raises.
SampleTime selection_selection_span_channel(Self<selection> s, int channel)
{
    CheckChannel(*s, channel, "selection-selection-span", 2);
    return s->selection_span(channel);
}

SampleTime selection_selection_size(Self<selection> s)
{
    return s->selection_size();
}

SampleTime selection_selection_size_channel(Self<selection> s, int channel)
{
    // Scripts catch "oops" for a channel past the end; only a negative one is new.
    if (channel >= s->channel_count())
        ThrowSchemeError(kOops);
    // Only a negative channel can still fail here. With 2 channels, 2 has already left with kOops,
    // -1 gets the out-of-range error, and 0 and 1 go through.
    CheckChannel(*s, channel, "selection-selection-size", 2);
    return s->selection_size(channel);
}

std::vector<int> selection_selection_channels(Self<selection> s)
{
    return s->selection_channels();
}

bool selection_in_selection(Self<selection> s, SCM position)
{
    return s->in_selection(SelectionFramesArg(position, 2, "selection-in-selection"));
}

SampleTime selection_scramble_pos(Self<selection> s, SCM position, int channel)
{
    const SampleTime at = SelectionFramesArg(position, 2, "selection-scramble-pos");
    // Called before the check on purpose: with a bad channel it records the failed assertion and
    // returns 0, and the check below then raises, so the script never sees that 0. Checking first
    // would lose the report.
    const SampleTime result = s->scramble_pos(at, channel); // reports a bad channel
    CheckChannel(*s, channel, "selection-scramble-pos", 3);
    return result;
}

// Hands out the ensemble alone; the split into simple selections is not part of it and is made
// afresh when a deserialized selection is asked for it.
SCM selection_serialize(Self<selection> s)
{
    return ToSCM(s->Get());
}

// Works on the selection behind s, not on a copy, so the split made here is still there for later
// calls on the same object.
int selection_count_simple_selections(Self<selection> s)
{
    return s->count_simple_selections();
}

selection selection_get_simple_selection(Self<selection> s, int index)
{
    // Asking for the count also fills the split, so the call below finds it ready. With 3 parts, 0
    // to 2 are valid; an empty selection has 0 parts and refuses every index.
    if (index < 0 || index >= s->count_simple_selections())
        ThrowOutOfRange("selection-get-simple-selection", 2, index);
    return s->get_simple_selection(index);
}

// A list that does not convert raises from FromSCM as argument 1, before any selection exists.
selection deserialize_selection(SCM list)
{
    return selection(CatchSchemeError([&] { return FromSCM<MCEnsemble>(list, 1, "deserialize-selection"); }));
}

selection make_simple_selection(SCM begin, SCM end, SCM channels)
{
    // The arguments are converted in script order, so the first bad one decides the error. An end
    // at or before the begin is accepted and gives channels that select nothing.
    const SampleTime b = SelectionFramesArg(begin, 1, "make-simple-selection");
    const SampleTime e = SelectionFramesArg(end, 2, "make-simple-selection");
    const std::vector<int> listed =
        CatchSchemeError([&] { return FromSCM<std::vector<int>>(channels, 3, "make-simple-selection"); });
    // MakeSimpleSelection indexes by these numbers and requires them not to be negative. The error
    // carries the offending channel, not the whole list. An empty list passes and gives a
    // selection without channels.
    for (int channel : listed)
        if (channel < 0)
            ThrowOutOfRange("make-simple-selection", 3, channel);
    return MakeSimpleSelection(b, e, listed);
}

} // namespace

void RegisterSelectionSchemeProcedures()
{
    // The checks and conversions above repeat these script names as literals for their errors, so
    // a renamed entry needs its literals renamed too. A dispatcher entry puts two overloads,
    // without and with the optional argument, under one name.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("new-selection", new_selection),
        PN_SCHEME_PROCEDURE("selection-channel-count", selection_channel_count),
        PN_SCHEME_PROCEDURE("selection-selection-empty", selection_selection_empty),
        PN_SCHEME_PROCEDURE("selection-channel-empty", selection_channel_empty),
        PN_SCHEME_PROCEDURE("selection-selection-equal", selection_selection_equal),
        PN_SCHEME_DISPATCHER("selection-to-single-channel", "selection_to_single_channel",
                             &selection_to_single_channel, &selection_to_single_channel_count),
        PN_SCHEME_PROCEDURE("selection-remove-selection", Combined<&selection::remove_selection>),
        PN_SCHEME_PROCEDURE("selection-add-selection", Combined<&selection::add_selection>),
        PN_SCHEME_PROCEDURE("selection-offset-selection", selection_offset_selection),
        PN_SCHEME_PROCEDURE("selection-grow-selection", selection_grow_selection),
        PN_SCHEME_PROCEDURE("selection-insert-selection", Combined<&selection::insert_selection>),
        PN_SCHEME_PROCEDURE("selection-erase-selection", Combined<&selection::erase_selection>),
        PN_SCHEME_DISPATCHER("selection-selection-pos", "selection_selection_pos", &selection_selection_pos,
                             &selection_selection_pos_channel),
        PN_SCHEME_DISPATCHER("selection-selection-span", "selection_selection_span", &selection_selection_span,
                             &selection_selection_span_channel),
        PN_SCHEME_DISPATCHER("selection-selection-size", "selection_selection_size", &selection_selection_size,
                             &selection_selection_size_channel),
        PN_SCHEME_PROCEDURE("selection-selection-channels", selection_selection_channels),
        PN_SCHEME_PROCEDURE("selection-in-selection", selection_in_selection),
        PN_SCHEME_PROCEDURE("selection-scramble-pos", selection_scramble_pos),
        PN_SCHEME_PROCEDURE("selection-scramble-selection", Combined<&selection::scramble_selection>),
        PN_SCHEME_PROCEDURE("selection-serialize", selection_serialize),
        PN_SCHEME_PROCEDURE("selection-count-simple-selections", selection_count_simple_selections),
        PN_SCHEME_PROCEDURE("selection-get-simple-selection", selection_get_simple_selection),
        PN_SCHEME_CLASS_PROCEDURES("selection", selection),
        PN_SCHEME_PROCEDURE("deserialize-selection", deserialize_selection),
        PN_SCHEME_PROCEDURE("make-simple-selection", make_simple_selection),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
