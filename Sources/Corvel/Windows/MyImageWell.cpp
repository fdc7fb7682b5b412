#include "Corvel/Windows/MyImageWell.h"

#include "Corvel/ControlText.h"
#include "Corvel/Dispatch.h"
#include "Utils/FileUtils.h"
#include "Utils/Gui/ImageHandlers.h"
#include "Utils/Logging.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/log.h>

namespace PN {
namespace {

ImageFileChooser& Chooser()
{
    static ImageFileChooser chooser; // main thread only
    return chooser;
}

void EnsureImageHandlers()
{
    PN::EnsurePNGHandler();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
}

} // namespace

void SetImageFileChooser(ImageFileChooser chooser)
{
    Chooser() = std::move(chooser);
}

wxString ChooseImageFile()
{
    return wxFileSelector(_("Open An Image File"), wxEmptyString, wxEmptyString, wxEmptyString,
                          "PNG and JPEG files|*.jpg;*.jpeg;*.png|All files|*.*", wxFD_OPEN | wxFD_FILE_MUST_EXIST,
                          nullptr);
}

MyImageWell::MyImageWell(wxWindow* parent, const wxPoint& position)
    : wxGenericStaticBitmap(parent, wxID_ANY, wxNullBitmap, position, wxDefaultSize, wxBORDER_STATIC)
{
    SetScaleMode(Scale_AspectFit);
    DragAcceptFiles(true);
    Bind(wxEVT_LEFT_UP, &MyImageWell::OnLeftUp, this);
    Bind(wxEVT_DROP_FILES, &MyImageWell::OnDropFiles, this);
}

MyImageWell::~MyImageWell() = default;

void MyImageWell::SetImage(const wxImage& image)
{
    const wxSize kept = GetSize();
    image_ = image;
    SetBitmap(image_.IsOk() ? wxBitmapBundle(wxBitmap(image_)) : wxBitmapBundle(wxBitmap()));
    SetSize(kept);
}

void MyImageWell::SetBitmap(const wxBitmapBundle& bitmap)
{
    wxGenericStaticBitmap::SetBitmap(bitmap);
    InvalidateBestSize();
    SetSize(GetBestSize());
    Refresh();
}

void MyImageWell::LoadFile(const wxString& path)
{
    if (path.empty())
        return;
    EnsureImageHandlers();
    const bool png = LowercaseExtension(ControlPathUTF8(path)) == "png";
    wxImage image;
    {
        // The toolkit would report a broken file in a message box of its own.
        wxLogNull quiet;
        if (!image.LoadFile(path, png ? wxBITMAP_TYPE_PNG : wxBITMAP_TYPE_JPEG))
            PN_LOG_WARN << "The image well could not read " << ControlPathUTF8(path) << " as "
                        << (png ? "PNG" : "JPEG");
    }
    SetImage(image);
    DispatchViewEvent(this);
}

void MyImageWell::OnLeftUp(wxMouseEvent& event)
{
    event.Skip();
    const ImageFileChooser chooser = Chooser(); // a copy: the answer may replace it
    LoadFile(chooser ? chooser() : ChooseImageFile());
}

void MyImageWell::OnDropFiles(wxDropFilesEvent& event)
{
    if (event.GetNumberOfFiles() > 0)
        LoadFile(event.GetFiles()[0]);
}

} // namespace PN
