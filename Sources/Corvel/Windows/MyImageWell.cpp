#include "Corvel/Windows/MyImageWell.h"

#include "Corvel/ControlText.h"
#include "Corvel/ImageConversions.h"
#include "Corvel/Dispatch.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/Gui/ImageHandlers.h"
#include "Utils/Logging.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <fcntl.h>
#include <unistd.h>

namespace PN {
namespace {

// Cover art never needs more; a larger file is read by the toolkit instead.
constexpr int64_t kMaxPictureFileBytes = int64_t(64) << 20;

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

bool MyImageWell::SetEncoded(const std::string& bytes)
{
    const std::string mimeType = PictureMimeType(bytes);
    if (mimeType.empty())
        return false;
    try {
        Image source(mimeType, bytes);
        if (!source.IsValid())
            return false;
        source_ = source;
        SetImage(ToWxImage(source));
        return true;
    } catch (const std::exception& e) {
        PN_LOG_WARN << "The image well could not keep a picture of " << bytes.size() << " bytes: " << e.what();
        return false;
    }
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
    // A PNG or JPEG file is taken as it is: the tags get the file's own bytes
    // and MIME type, not a new encoding of its pixels. The well keeps the
    // image so that its pixels, when the scripts hand them back, are known
    // for that file.
    const std::string name = ControlPathUTF8(path);
    std::string bytes;
    try {
        const int64_t size = FileSize(name);
        FDHandle file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.Valid() && size > 0 && size < kMaxPictureFileBytes) {
            bytes.resize(size_t(size));
            bytes.resize(ReadFully(file.FD(), bytes.data(), bytes.size(), name));
        }
    } catch (const std::exception& e) {
        PN_LOG_WARN << "The image well could not read " << name << ": " << e.what();
        bytes.clear();
    }
    // The name still says how the file is read: only bytes of the kind it
    // names are kept.
    const bool png = LowercaseExtension(name) == "png";
    if (PictureMimeType(bytes) == (png ? "image/png" : "image/jpeg") && SetEncoded(bytes)) {
        DispatchViewEvent(this);
        return;
    }
    EnsureImageHandlers();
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
