#include "MetaData/MetaDataImplAIFF.h"

#include "Utils/TextEncoding.h"

namespace PN {
namespace {

const FourCC kNAME("NAME"), kAUTH("AUTH"), kANNO("ANNO");

} // namespace

MetaDataImplAIFF::MetaDataImplAIFF(const MetaDataImplID3& id3, const std::vector<TextRecord>& records)
    : Clonable<MetaDataImplAIFF, MetaDataImplRecords>(CopyID3Part(), id3, records)
{
}

MetaDataImplAIFF::~MetaDataImplAIFF() = default;

// The chunk's text up to a NUL (some writers end it with one); empty when
// the file has no such chunk.
std::string MetaDataImplAIFF::ChunkText(FourCC key) const
{
    const std::string* text = FindRecord(key);
    return text ? DecodeUnknown8BitText(text->substr(0, text->find('\0'))) : std::string();
}

// Only a chunk the file has is rewritten: the ID3 tags carry the text anyway.
void MetaDataImplAIFF::SetChunkText(FourCC key, const std::string& text)
{
    if (FindRecord(key) && ChunkText(key) != text)
        SetRecord(key, text);
}

std::string MetaDataImplAIFF::Title() const
{
    const std::string text = MetaDataImplID3::Title();
    return text.empty() ? ChunkText(kNAME) : text;
}

void MetaDataImplAIFF::SetTitle(const std::string& text)
{
    MetaDataImplID3::SetTitle(text);
    SetChunkText(kNAME, text);
}

std::string MetaDataImplAIFF::Artist() const
{
    const std::string text = MetaDataImplID3::Artist();
    return text.empty() ? ChunkText(kAUTH) : text;
}

void MetaDataImplAIFF::SetArtist(const std::string& text)
{
    MetaDataImplID3::SetArtist(text);
    SetChunkText(kAUTH, text);
}

std::string MetaDataImplAIFF::Comments() const
{
    const std::string text = MetaDataImplID3::Comments();
    return text.empty() ? ChunkText(kANNO) : text;
}

void MetaDataImplAIFF::SetComments(const std::string& text)
{
    MetaDataImplID3::SetComments(text);
    SetChunkText(kANNO, text);
}

} // namespace PN
