#pragma once
// How the files a document or a script opens keep their sound: copied into a
// node's cache file in the background, or read where they lie.

#include "SoundFile/SoundData.h"

#include <string>

#include <boost/shared_ptr.hpp>

namespace PN {

struct ImportedFormat;
class SoundInserterEffect;

// CopyIntoCache: every file is copied into its node's cache file (a run
// that is not the program's: the tests of the nodes). InPlace (the program,
// in its window and in a script or batch run alike): a file its decoder
// reads exactly anywhere (WAV, FLAC, ...) is read where it lies, through the
// descriptor opened here, for the node's life; only its overview trees are
// built. A save replaces a file by a rename, so that descriptor keeps
// reading the bytes the document was made of even when the document is
// saved over its own file. Other files are copied in every mode.
enum class FileReading { CopyIntoCache, InPlace };
void SetFileReading(FileReading reading);
FileReading CurrentFileReading();

struct FileReadInPlace {
    // Null with CopyIntoCache; otherwise the file's data, which reads in
    // place when `inPlace` holds and is to be copied into a cache file when
    // not.
    SoundDataPtr data;
    bool inPlace = false;
};

// Opens the file the current reading's way; `format` receives what
// ReadSoundFileInPlace gives when there is data. Throws what reading the file
// throws.
FileReadInPlace ReadFileInPlace(const std::string& path, ImportedFormat& format);

// A document's node of the whole file, without a dependency: read in place
// when the reading allows, otherwise decoded in the background into its
// cache file, announcing no length so that the document grows as it is read
// and the view can follow it. `format` receives what the file was read as.
boost::shared_ptr<SoundInserterEffect> MakeFileNode(const std::string& path, ImportedFormat& format);

} // namespace PN
