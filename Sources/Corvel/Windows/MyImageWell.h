#pragma once
// The scripts' image well: shows a picture, and takes a PNG or JPEG file
// chosen by a click or dropped on it, telling the scripts of every change.
// Main thread only.

#include "MetaData/Image.h"

#include <wx/generic/statbmpg.h>
#include <wx/image.h>

#include <functional>
#include <string>

class wxDropFilesEvent;
class wxMouseEvent;

namespace PN {

class MyImageWell : public wxGenericStaticBitmap {
public:
    MyImageWell(wxWindow* parent, const wxPoint& position);
    ~MyImageWell() override;

    // Shows the image (an invalid one as an empty well) at the control's current size.
    void SetImage(const wxImage& image);
    const wxImage& GetImage() const { return image_; }
    // Shows PNG or JPEG bytes, kept as they are for the scripts' tags; false
    // (and nothing changed) for other bytes.
    bool SetEncoded(const std::string& bytes);
    void SetBitmap(const wxBitmapBundle& bitmap) override;

    // Nothing for an empty path. A ".png" name (any case) is read as PNG,
    // anything else as JPEG, and a file that is what its name says is kept
    // with its own bytes. The result, even an unreadable file's empty image,
    // is shown and dispatched.
    void LoadFile(const wxString& path);

private:
    void OnLeftUp(wxMouseEvent& event);
    void OnDropFiles(wxDropFilesEvent& event);

    wxImage image_;
    // The last file taken, so that its picture is known for it while the well lives.
    Image source_;
};

// The file selector the well opens on a click: answers the chosen path, or an
// empty one when cancelled. Replaceable, so that a test can answer it; an
// empty function puts back the standard selector.
using ImageFileChooser = std::function<wxString()>;
void SetImageFileChooser(ImageFileChooser chooser);
// The standard selector, parentless, for an existing PNG or JPEG file.
wxString ChooseImageFile();

} // namespace PN
