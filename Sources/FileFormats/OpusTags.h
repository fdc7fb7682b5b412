#pragma once
// The OpusTags packet of an Ogg Opus file: the file's Vorbis comments. FFmpeg
// reads them only as container tags (joining repeated names, taking the
// chapters and the picture apart) and writes them only from its own
// dictionary, which keeps one value per name and renames COMMENT; so the
// packet is read from the file here, and an export writes it over the space
// FFmpeg's muxer was made to reserve for it.

#include "MetaData/TagFieldList.h"

#include <string>

namespace PN {

class VorbisCommentReader;

// Adds the comments of the first Opus stream of the Ogg file to `comments`;
// false (nothing added) when the file holds no Opus stream or its comment
// packet is damaged. Throws nothing.
bool ReadOpusComments(const std::string& path, VorbisCommentReader& comments);

// A comment that makes FFmpeg's comment packet at least as long as one
// holding `comments` with FFmpeg's vendor text.
std::string OpusTagsReservation(const TagFieldList& comments);

// Writes `comments` (after the vendor text already there) over the comment
// packet of the Ogg Opus file written through `fd`, padding the rest of the
// packet with zero bytes (which readers skip), and sets the checksums of the
// pages it lies in. The packet keeps its length, so no page moves. Throws
// std::runtime_error when the packet is not found or is too short, and
// SystemError when reading or writing fails; `name` names the file.
void RewriteOpusComments(int fd, const std::string& name, const TagFieldList& comments);

} // namespace PN
