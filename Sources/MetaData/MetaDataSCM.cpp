/*
 * Converts tags to an association list for the scripts and applies such a list to a MetaData
 * object. Going out, entries are consed newest first and the finished list is reversed once.
 * Coming in, the whole list is first turned into native values in a PendingUpdate, and only then
 * are the values compared with the current tags and set where they differ. The "bwf" and
 * "sound-miner" sublists share the same helpers in both directions and can also be converted on
 * their own. The applying functions return whether something changed.
 */
#include "MetaData/MetaDataSCM.h"

#include "MetaData/ImageSCM.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <libguile.h>

namespace PN {
namespace {

using TextItems = std::vector<std::pair<GuileSymbol, std::string>>;

// The position in this table is the field number that GetText and SetText switch on, so the order
// here and in both switches must stay the same. The loops over the fields count to 6 and need
// changing too when a key is added.
const char* const kTextKeys[] = {"title", "album", "artist", "year", "genre", "comments"};

std::string GetText(const MetaData& m, int field)
{
    switch (field) {
    case 0: return m.Title();
    case 1: return m.Album();
    case 2: return m.Artist();
    case 3: return m.Year();
    case 4: return m.Genre();
    default: return m.Comments();
    }
}

void SetText(MetaData& m, int field, const std::string& text)
{
    switch (field) {
    case 0: m.SetTitle(text); break;
    case 1: m.SetAlbum(text); break;
    case 2: m.SetArtist(text); break;
    case 3: m.SetYear(text); break;
    case 4: m.SetGenre(text); break;
    default: m.SetComments(text); break;
    }
}

// Makes the pair (key . value), with the key as a symbol.
SCM Entry(const char* key, SCM value) { return scm_cons(scm_from_utf8_symbol(key), value); }

// '() for no entries, else the one-element list ((key entry …)); the entries
// come newest first.
SCM NamedList(const char* key, SCM reversedEntries)
{
    if (scm_is_null(reversedEntries))
        return SCM_EOL;
    // scm_reverse_x reverses in place by relinking the cells, so the caller must pass a list it
    // has just built and must not use it afterwards. For key "bwf" and entries (b a) the result is
    // ((bwf a b)).
    return scm_list_1(Entry(key, scm_reverse_x(reversedEntries, SCM_EOL)));
}

// The (symbol . string) list of the first item named `key`; false without one.
// A malformed list is a DeferredSchemeError.
bool ReadNamedItems(const SCMItems& items, const char* key, TextItems& out, const char* caller)
{
    for (const auto& [name, value] : items) {
        if (name.Name() == key) {
            // The conversion runs inside CatchSchemeError because a Scheme error leaves by a
            // non-local jump, which would skip the destructors of the C++ objects on the way.
            // `value = value` makes a copy for the lambda, since C++17 cannot capture a structured
            // binding directly.
            out = CatchSchemeError([&, value = value] { return FromSCM<TextItems>(value, 1, caller); });
            return true;
        }
    }
    return false;
}

// Names that match no field are ignored. When a name occurs twice, both texts are set in list
// order and the later one stays.
bool ApplyBextItems(BextChunk& chunk, const TextItems& items)
{
    bool changed = false;
    for (const auto& [name, text] : items) {
        for (const BextChunk::FieldInfo& field : BextChunk::kFields) {
            if (name.Name() == field.name) {
                // SetField stands left of `||` so that it runs for each matching item; the other
                // way round, the first change would stop all later fields from being set.
                changed = chunk.SetField(field.offset, field.width, text) || changed;
                break;
            }
        }
    }
    return changed;
}

// Changes the first record with the key and leaves further ones with the same key alone. A new
// record goes to the end of the list.
bool ApplySNDMItems(SNDMRecords& records, const TextItems& items)
{
    bool changed = false;
    for (const auto& [name, text] : items) {
        FourCC key = SNDMNameToKey(name.Name());
        // SNDMNameToKey answers an unknown name with the default FourCC; such an item is skipped
        // and does not become a record.
        if (key == FourCC())
            continue;
        bool found = false;
        for (TextRecord& record : records) {
            if (record.key == key) {
                if (record.text != text) {
                    record.text = text;
                    changed = true;
                }
                found = true;
                break;
            }
        }
        // An empty text for a key without a record changes nothing, so it is not reported as a
        // change either. An existing record given "" stays in the list with an empty text.
        if (!found && !text.empty()) {
            records.push_back({key, text});
            changed = true;
        }
    }
    return changed;
}

// The scripts' list converted to native values. Every Scheme error comes (as a
// DeferredSchemeError) while this is built, before the tags change.
struct PendingUpdate {
    enum Kind { Text, TrackNumber, TrackCount, Artwork };
    // `kind` decides which members count: `field` and `text` for Text, `number` for both track
    // kinds, `image` and `imageFromCacheFile` for Artwork.
    struct Change {
        Kind kind = Text;
        int field = 0;
        std::string text;
        int number = 0;
        Image image;
        bool imageFromCacheFile = false;
    };
    SCMItems items;
    std::vector<Change> changes;
    // These tell an absent sublist from an empty one, as both leave the vectors below empty.
    bool hasBext = false, hasRecords = false;
    TextItems bext, records;
};

// Fills `pending` without touching the tags. Repeated keys among the texts, track values and
// artwork are all kept in list order, so the last one prevails when they are applied; of "bwf" and
// "sound-miner" only the first item is read.
void ReadUpdate(SCM alist, PendingUpdate& pending)
{
    static const char* const caller = "metadata";
    pending.items = CatchSchemeError([&] { return FromSCM<SCMItems>(alist, 1, caller); });
    for (const auto& [name, value] : pending.items) {
        const std::string& key = name.Name();
        PendingUpdate::Change change;
        bool known = false;
        for (int field = 0; field < 6 && !known; ++field) {
            if (key == kTextKeys[field]) {
                change.kind = PendingUpdate::Text;
                change.field = field;
                change.text = CatchSchemeError([&, value = value] { return FromSCM<std::string>(value, 1, caller); });
                known = true;
            }
        }
        if (key == "track" || key == "track-count") {
            change.kind = key == "track" ? PendingUpdate::TrackNumber : PendingUpdate::TrackCount;
            change.number = CatchSchemeError([&, value = value] { return FromSCM<int32_t>(value, 1, caller); });
            known = true;
        } else if (key == "artwork") {
            change.kind = PendingUpdate::Artwork;
            // Noted before the conversion, because the resulting Image is later compared by
            // content if it came from a path string and with Image::Differs otherwise.
            change.imageFromCacheFile = scm_is_string(value);
            change.image = CatchSchemeError([&, value = value] { return FromSCM<Image>(value, 1, caller); });
            known = true;
        }
        // Keys not recognised above are passed over without an error, among them "bwf" and
        // "sound-miner", which are read after the loop.
        if (known)
            pending.changes.push_back(std::move(change));
    }
    pending.hasBext = ReadNamedItems(pending.items, "bwf", pending.bext, caller);
    pending.hasRecords = ReadNamedItems(pending.items, "sound-miner", pending.records, caller);
    // The SCM values in `pending.items` lie in a vector on the C++ heap, which the collector does
    // not scan. Keeping `alist` alive up to here keeps them valid during the conversions; the
    // update reads only native values afterwards.
    scm_remember_upto_here_1(alist);
}

bool SameContent(const Image& a, const Image& b)
{
    return a.MimeType() == b.MimeType() && a.Encoded() == b.Encoded();
}

} // namespace

SCM BextToSCM(const BextChunk& chunk)
{
    AssertGuileMode();
    if (chunk.IsEmpty())
        return SCM_EOL;
    SCM fields = SCM_EOL;
    // After the reversal in NamedList the entries stand in the order of kFields. Empty fields are
    // left out.
    for (const BextChunk::FieldInfo& field : BextChunk::kFields) {
        std::string text = chunk.Field(field.offset, field.width);
        if (!text.empty())
            fields = scm_cons(Entry(field.name, ToSCM(text)), fields);
    }
    return NamedList("bwf", fields);
}

bool BextFromSCM(BextChunk& chunk, const SCMItems& items)
{
    TextItems fields;
    // Without a "bwf" item the chunk is not touched and the result is false. A malformed list
    // throws before a field is set.
    return ReadNamedItems(items, "bwf", fields, "bwf") && ApplyBextItems(chunk, fields);
}

SCM SNDMRecordsToSCM(const SNDMRecords& records)
{
    AssertGuileMode();
    SCM entries = SCM_EOL;
    for (const TextRecord& record : records) {
        // Records whose key has no script name are left out. Unlike an empty bext field, a known
        // record with an empty text does appear.
        if (const char* name = SNDMKeyToName(record.key))
            entries = scm_cons(Entry(name, ToSCM(record.text)), entries);
    }
    return NamedList("sound-miner", entries);
}

bool SNDMRecordsFromSCM(SNDMRecords& records, const SCMItems& items)
{
    TextItems entries;
    return ReadNamedItems(items, "sound-miner", entries, "sound-miner") && ApplySNDMItems(records, entries);
}

SCM MetaDataToSCM(const MetaData& metadata)
{
    AssertGuileMode();
    SCM reversed = SCM_EOL;
    for (int field = 0; field < 6; ++field) {
        std::string text = GetText(metadata, field);
        if (!text.empty())
            reversed = scm_cons(Entry(kTextKeys[field], ToSCM(text)), reversed);
    }
    // 0 stands for "not set", so it makes no entry; the same holds for the count below.
    if (int number = metadata.TrackNumber())
        reversed = scm_cons(Entry("track", ToSCM(number)), reversed);
    if (int count = metadata.TrackCount())
        reversed = scm_cons(Entry("track-count", ToSCM(count)), reversed);
    {
        Image artwork = metadata.Artwork();
        if (artwork.IsValid())
            reversed = scm_cons(Entry("artwork", ToSCM(artwork)), reversed);
    }
    // Each of the two results is either '() or a list of one entry, so the inner loop moves at
    // most one entry over. Taking it over here keeps both before the final reversal, with "bwf"
    // ahead of "sound-miner".
    for (SCM tail : {BextToSCM(metadata.Bext()), SNDMRecordsToSCM(metadata.SNDMRecords())}) {
        for (; scm_is_pair(tail); tail = scm_cdr(tail))
            reversed = scm_cons(scm_car(tail), reversed);
    }
    return scm_reverse_x(reversed, SCM_EOL);
}

// Delegating to the default constructor gives a complete object before the list is applied. The
// result of the update is dropped.
MetaData::MetaData(SCM alist) : MetaData() { UpdateFromSCM(alist); }

bool MetaData::UpdateFromSCM(SCM alist)
{
    AssertGuileMode();
    // The pending update, and everything it owns, is gone before an error in
    // the scripts' list is raised.
    return RaiseAfterDestruction([&] {
        PendingUpdate pending;
        ReadUpdate(alist, pending);

        bool changed = false;
        for (const PendingUpdate::Change& c : pending.changes) {
            switch (c.kind) {
            case PendingUpdate::Text:
                // Only a differing value is set, so applying a list just obtained from the same
                // tags leaves their texts alone and reports no change for them.
                if (GetText(*this, c.field) != c.text) {
                    SetText(*this, c.field, c.text);
                    changed = true;
                }
                break;
            case PendingUpdate::TrackNumber:
                if (TrackNumber() != c.number) {
                    SetTrackNumber(c.number);
                    changed = true;
                }
                break;
            case PendingUpdate::TrackCount:
                if (TrackCount() != c.number) {
                    SetTrackCount(c.number);
                    changed = true;
                }
                break;
            case PendingUpdate::Artwork: {
                // A cache-file path names content: the same bytes are the same
                // artwork (a path handed out for this artwork comes back unchanged).
                Image current = Artwork();
                bool differs = c.imageFromCacheFile ? !SameContent(c.image, current) : c.image.Differs(current);
                if (differs) {
                    SetArtwork(c.image);
                    changed = true;
                }
                break;
            }
            }
        }
        Unshare();
        if (pending.hasBext) {
            // The items are applied to a copy, which is stored only when a field really changed.
            BextChunk bext = Bext();
            if (ApplyBextItems(bext, pending.bext)) {
                SetBext(bext);
                changed = true;
            }
        }
        if (pending.hasRecords) {
            // Inside MetaData the plain name SNDMRecords means the member function, so the type
            // needs its namespace.
            PN::SNDMRecords records = SNDMRecords();
            if (ApplySNDMItems(records, pending.records)) {
                SetSNDMRecords(records);
                changed = true;
            }
        }
        return changed;
    });
}

} // namespace PN
