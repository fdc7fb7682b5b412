/*
 * Draws fills, gradients, lines, shapes, text and images with fixed-function OpenGL, so a GL
 * context must be current while it draws. Line points gather in Impl's arrays until DrawLines or
 * StrokeLineStrip sends them, and a change of plain colour or gradient sends the waiting ones
 * first. Textures for text, icons and the disc are made at first use and kept in Impl; text unused
 * for over a second is dropped again. Most drawing steps switch on the GL state they need and then
 * call ResetState, so that the next one starts from a known state.
 */
#include "OpenGL/OGLPainter.h"

#include "OpenGL/WinOGLFont.h"

#include "OpenGL/TextTexture.h"
#include "Utils/Clock.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <cmath>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

namespace PN {

namespace {

// Icons drawn from the program's img/Icons folder, loaded once.
struct OGLTexture {
    std::string name;
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    float extentX = 0;
    float extentY = 0;

    // A failed load leaves texture 0 and a size of 0 by 0, which the drawing methods have to cope
    // with.
    explicit OGLTexture(std::string iconName) : name(std::move(iconName))
    {
        const std::string path = ProgramDirectory() + "/img/Icons/" + name + ".png";
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        if (!LoadImageFile(path, w, h, rgba)) {
            PN_LOG_ERROR << "couldn't init texture for: " << name;
            return;
        }
        // The texture's sides are rounded up to powers of two and the image fills one corner. An
        // image of 20 by 20 gets a texture of 32 by 32 and extents of 20 / 32 = 0.625.
        int tw = 1, th = 1;
        while (tw < w)
            tw *= 2;
        while (th < h)
            th *= 2;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        // Allocates without data, so the texels outside the image stay undefined; the extents let
        // DrawImage stop short of them.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        width = w;
        height = h;
        extentX = static_cast<float>(w) / static_cast<float>(tw);
        extentY = static_cast<float>(h) / static_cast<float>(th);
    }
};

// One rendered text. Texture 0 means there is nothing to draw. The struct does not free its
// texture: Purge deletes it before erasing the record.
struct TextRecord {
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    double descent = 0;
    double lastUse = 0;
};

// The line gradient in force, from SetGradientColor until EndGradient, which deletes the texture;
// the struct itself does not.
struct Gradient {
    uint8_t colour1[4];
    uint8_t colour2[4];
    GLuint texture = 0;
};

// glGetString returns null on an error, for instance without a current context, and a null must
// not reach std::string.
std::string GLString(GLenum name)
{
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "N/A";
}

// For values of a single integer only: GL writes as many as the name has. A name the driver
// rejects leaves the 0.
int GLInt(GLenum name)
{
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

// Leaves 1D texturing and its coordinate generation alone: they belong to the line gradient, and
// EndGradient switches them off.
void ResetState()
{
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

// Four corners as a triangle strip, with their texture coordinates.
void TexturedQuad(const float vertices[8], const float texture[8])
{
    // GL keeps only the pointers and reads the arrays during the draw call, so a caller's local
    // arrays will do. The caller switches the arrays off again with ResetState.
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, texture);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void BlendOver()
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

} // namespace

struct OGLPainter::Impl {
    void* display = nullptr;
    unsigned long drawable = 0;
    std::map<int, std::unique_ptr<OGLFont>> fonts;
    std::map<std::string, std::unique_ptr<OGLTexture>> images;
    // Keyed by size, antialiasing and text, so the same words in another size or smoothing have a
    // record of their own.
    std::map<std::tuple<int, bool, std::string>, TextRecord> records;
    double lastPurge = NowSeconds();
    std::unique_ptr<Gradient> gradient;
    GLuint disc = 0;
    // Copied into colours with each point, so a change affects only the points added after it.
    float lineColour[3] = {0, 0, 0};
    std::vector<float> colours;
    // Two floats a point, shared by AddLine and AddLinePoint. Only the latter adds colours, four
    // floats a point, so one batch must not mix the two.
    std::vector<float> vertices;

    // Does nothing without a gradient, so callers need not check. It also puts the texture matrix
    // back to identity and leaves the modelview matrix selected, as the other drawing code
    // expects.
    void EndGradient()
    {
        if (!gradient)
            return;
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_1D);
        glDeleteTextures(1, &gradient->texture);
        gradient.reset();
    }

    // Finds or renders a text and stamps its time of use, which keeps it from the next Purge. The
    // reference stays valid while other records come and go, but not once its own is erased.
    TextRecord& Lookup(const std::string& text, int size, bool antialias)
    {
        const auto key = std::make_tuple(size, antialias, text);
        auto it = records.find(key);
        if (it == records.end()) {
            it = records.emplace(key, TextRecord{}).first;
            // An empty text or a size of 0 or less still gets a record, with no texture and a
            // width of 0.
            if (size > 0 && !text.empty())
                it->second.texture =
                    MakeTextTexture(text, size, antialias, it->second.width, it->second.height, it->second.descent);
        }
        it->second.lastUse = NowSeconds();
        return it->second;
    }

    // Runs at most once a second, however often DrawText calls it. It deletes textures, so it
    // needs the context current.
    void Purge()
    {
        const double now = NowSeconds();
        if (now - lastPurge < 1.0)
            return;
        lastPurge = now;
        for (auto it = records.begin(); it != records.end();) {
            // A text last used at 10.2 survives a purge at 11.1, being 0.9 s old, and goes in one
            // at 12.2. Text drawn in every frame stays as long as frames come less than a second
            // apart.
            if (now - it->second.lastUse > 1.0) {
                if (it->second.texture)
                    glDeleteTextures(1, &it->second.texture);
                it = records.erase(it);
            } else {
                ++it;
            }
        }
    }

    // An icon that failed to load is kept as well, so the file is tried and the error logged only
    // once.
    OGLTexture& Image(const std::string& name)
    {
        auto it = images.find(name);
        if (it == images.end())
            it = images.emplace(name, std::make_unique<OGLTexture>(name)).first;
        return *it->second;
    }

    void Quad(float x0, float y0, float x1, float y1)
    {
        const float v[8] = {x0, y0, x0, y1, x1, y0, x1, y1};
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, v);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    // Colours the four corners and lets GL blend between them. Vertical runs from c1 at y0 to c2
    // at y1, horizontal from c1 at x0 to c2 at x1; y grows upwards, so with y0 < y1 c1 is at the
    // bottom.
    void FillGradient(const float c1[4], const float c2[4], bool vertical, int x0, int y0, int x1, int y1)
    {
        const float v[8] = {float(x0), float(y0), float(x0), float(y1), float(x1), float(y0), float(x1), float(y1)};
        // Corners in the order above: (x0,y0) (x0,y1) (x1,y0) (x1,y1).
        const float* corner[4] = {c1, vertical ? c2 : c1, vertical ? c1 : c2, c2};
        float c[16];
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                c[4 * i + k] = corner[i][k];
        // Opaque fills skip blending and simply overwrite what is there.
        if (c1[3] < 1 || c2[3] < 1)
            BlendOver();
        glShadeModel(GL_SMOOTH);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, v);
        glColorPointer(4, GL_FLOAT, 0, c);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        ResetState();
        // Any line points still waiting are dropped, not drawn, so a caller must draw its lines
        // before it fills.
        vertices.clear();
        colours.clear();
    }
};

OGLPainter::OGLPainter() : impl_(std::make_unique<Impl>()) {}

OGLPainter::~OGLPainter()
{
    // Only the gradient texture: the others belong to a context that may be gone.
    if (impl_->gradient)
        glDeleteTextures(1, &impl_->gradient->texture);
}

// DriverInfo asks GLX about this display; while it is null, the report ends without the pixel
// format.
void OGLPainter::SetDC(void* display, unsigned long drawable)
{
    impl_->display = display;
    impl_->drawable = drawable;
}

// The painter owns the font; the pointer is good for as long as the painter lives. Null for a size
// of 0 or less, or when the font can't be made.
OGLFont* OGLPainter::FontForSize(int size)
{
    if (size <= 0)
        return nullptr;
    // Makes an empty slot if there is none, which the catch below has to take out again.
    auto& font = impl_->fonts[size];
    if (!font) {
        try {
            font = std::make_unique<WinOGLFont>(size);
        } catch (const std::exception& e) {
            PN_LOG_ERROR << e.what();
            // With the slot gone, the next call tries again. The reference font dangles from here
            // on, hence the direct return.
            impl_->fonts.erase(size);
            return nullptr;
        }
    }
    return font.get();
}

int OGLPainter::TextRecordCount() const { return static_cast<int>(impl_->records.size()); }

bool OGLPainter::HasTextRecord(const std::string& text, int size, bool antialias) const
{
    return impl_->records.count(std::make_tuple(size, antialias, text)) != 0;
}

std::string OGLPainter::DriverInfo()
{
    std::ostringstream out;
    out << "OpenGL Vendor:   " << GLString(GL_VENDOR) << "\n";
    out << "OpenGL Renderer: " << GLString(GL_RENDERER) << "\n";
    out << "OpenGL Version:  " << GLString(GL_VERSION) << "\n";
    out << "GLSL Version:    " << GLString(GL_SHADING_LANGUAGE_VERSION) << "\n";
    out << "Framebuffer: R" << GLInt(GL_RED_BITS) << " G" << GLInt(GL_GREEN_BITS) << " B" << GLInt(GL_BLUE_BITS)
        << " A" << GLInt(GL_ALPHA_BITS) << " Depth " << GLInt(GL_DEPTH_BITS) << " Stencil " << GLInt(GL_STENCIL_BITS)
        << "\n";
    // This query writes two integers, so GLInt with its single one can't serve.
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    out << "Max viewport:            " << viewport[0] << " x " << viewport[1] << "\n";
    out << "Max texture size:        " << GLInt(GL_MAX_TEXTURE_SIZE) << "\n";
    out << "Max texture image units: " << GLInt(0x8872 /* GL_MAX_TEXTURE_IMAGE_UNITS */) << "\n";
    out << "Max vertex attribs:      " << GLInt(0x8869 /* GL_MAX_VERTEX_ATTRIBS */) << "\n";
    out << "Anti-aliasing samples:   " << GLInt(0x80A9 /* GL_SAMPLES */) << "\n";

    Display* display = static_cast<Display*>(impl_->display);
    GLXContext context = glXGetCurrentContext();
    int id = 0, count = 0;
    GLXFBConfig* configs = nullptr;
    // The current context knows the id of the configuration it was made with; glXQueryContext
    // returns Success, which is 0, when it could be read.
    if (display && context && glXQueryContext(display, context, GLX_FBCONFIG_ID, &id) == Success) {
        // With an id in the list GLX ignores all other attributes, so at most this one
        // configuration comes back. None ends the list.
        const int wanted[] = {GLX_FBCONFIG_ID, id, None};
        configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
    }
    // Reached without a display or context too, as configs is then still null.
    if (!configs || count < 1) {
        if (configs)
            XFree(configs);
        out << "DescribePixelFormat failed.\n";
        return out.str();
    }
    const auto attribute = [&](int name) {
        int v = 0;
        glXGetFBConfigAttrib(display, configs[0], name, &v);
        return v;
    };
    const auto yes = [](bool b) { return b ? "Yes" : "No"; };
    const std::string renderer = GLString(GL_RENDERER);
    // Mesa's software renderers name themselves in the renderer string; the configuration's caveat
    // alone need not tell them apart.
    const bool software = renderer.find("llvmpipe") != std::string::npos ||
                          renderer.find("softpipe") != std::string::npos;
    out << "Pixel Format Information:\n";
    out << "  Pixel format index: " << id << "\n";
    out << "  Double buffered:    " << yes(attribute(GLX_DOUBLEBUFFER)) << "\n";
    out << "  Stereo:             " << yes(attribute(GLX_STEREO)) << "\n";
    out << "  Support OpenGL:     " << yes(attribute(GLX_RENDER_TYPE) & GLX_RGBA_BIT) << "\n";
    out << "  Hardware accel:     "
        << yes(attribute(GLX_CONFIG_CAVEAT) != GLX_SLOW_CONFIG && !software &&
               renderer.find("Software Rasterizer") == std::string::npos)
        << "\n";
    out << "  Software (generic): " << yes(software) << "\n";
    out << "  Color bits:         " << attribute(GLX_BUFFER_SIZE) << "\n";
    out << "  Depth bits:         " << attribute(GLX_DEPTH_SIZE) << "\n";
    out << "  Stencil bits:       " << attribute(GLX_STENCIL_SIZE) << "\n";
    // The array came from Xlib's allocator. The attribute lambda reads it, so it is freed only
    // after the last line is written.
    XFree(configs);
    return out.str();
}

// Stretches a small alpha-only mask over a quad. The mask is built at the first call and kept;
// with GL_REPLACE the texture gives the alpha while the colour comes from glColor4f, so one mask
// serves discs of every colour.
void OGLPainter::FillDisc(float x, float y, float r, float g, float b, float size)
{
    if (!impl_->disc) {
        uint8_t texels[32 * 32];
        for (int i = 0; i < 32; ++i)
            for (int j = 0; j < 32; ++j) {
                // Both run from 1 to -1 across the mask, so the limit of 0.25 is a radius of 0.5:
                // the disc spans half the mask, texels 8 to 23 in the middle rows.
                const double di = (15.5 - i) / 15.5, dj = (15.5 - j) / 15.5;
                texels[i * 32 + j] = di * di + dj * dj < 0.25 ? 255 : 0;
            }
        glGenTextures(1, &impl_->disc);
        glBindTexture(GL_TEXTURE_2D, impl_->disc);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Mipmaps keep the edge smooth when the mask is shrunk to a few pixels.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_ALPHA, 32, 32, GL_ALPHA, GL_UNSIGNED_BYTE, texels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    glBindTexture(GL_TEXTURE_2D, impl_->disc);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_2D);
    BlendOver();
    glColor4f(r, g, b, 1);
    // The quad is 2 * size wide and the disc fills half of that, so size is the diameter: size 8
    // gives a quad of 16 pixels and a disc of 8.
    const float v[8] = {x - size, y - size, x - size, y + size, x + size, y - size, x + size, y + size};
    const float t[8] = {0, 0, 0, 1, 1, 0, 1, 1};
    TexturedQuad(v, t);
    glBindTexture(GL_TEXTURE_2D, 0);
    ResetState();
}

void OGLPainter::SetLineColor(float r, float g, float b)
{
    impl_->lineColour[0] = r;
    impl_->lineColour[1] = g;
    impl_->lineColour[2] = b;
}

// Starts or continues one connected strip; nothing is drawn before StrokeLineStrip. Each point
// carries its own colour, and GL blends between neighbours.
void OGLPainter::AddLinePoint(float x, float y)
{
    impl_->colours.insert(impl_->colours.end(), {impl_->lineColour[0], impl_->lineColour[1], impl_->lineColour[2], 1});
    impl_->vertices.insert(impl_->vertices.end(), {x, y});
}

void OGLPainter::StrokeLineStrip()
{
    if (!impl_->vertices.empty()) {
        glEnable(GL_LINE_SMOOTH);
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
        BlendOver();
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, impl_->vertices.data());
        glColorPointer(4, GL_FLOAT, 0, impl_->colours.data());
        // Two floats make a point: 6 floats are 3 points, which the strip joins with 2 segments.
        glDrawArrays(GL_LINE_STRIP, 0, static_cast<GLsizei>(impl_->vertices.size() / 2));
        glDisable(GL_LINE_SMOOTH);
        ResetState();
    }
    // Done even for an empty strip, so that neither a gradient nor points outlive the call.
    impl_->EndGradient();
    impl_->vertices.clear();
    impl_->colours.clear();
}

void OGLPainter::SetColor(float r, float g, float b)
{
    // Lines from AddLine carry no colour and take the one in force when drawn, so the waiting ones
    // must go out before it changes.
    DrawLines();
    impl_->EndGradient();
    glColor4f(r, g, b, 1);
}

// Sets a repeating gradient along y for the lines that follow, through a 1D texture whose
// coordinate GL derives from each vertex. y1 must differ from y0, as their difference is a
// divisor; the x values are ignored. The components must lie between 0 and 1 to fit a byte.
void OGLPainter::SetGradientColor(float r1, float g1, float b1, float r2, float g2, float b2, float, float y0, float,
                                  float y1)
{
    // Draws what waits under the old gradient and then ends that one, which deletes its texture
    // before the new one takes its place.
    DrawLines();
    auto gradient = std::make_unique<Gradient>();
    const float c1[3] = {r1, g1, b1}, c2[3] = {r2, g2, b2};
    for (int k = 0; k < 3; ++k) {
        gradient->colour1[k] = static_cast<uint8_t>(c1[k] * 255);
        gradient->colour2[k] = static_cast<uint8_t>(c2[k] * 255);
    }
    gradient->colour1[3] = gradient->colour2[3] = 255;
    uint8_t texels[16 * 4];
    for (int i = 0; i < 16; ++i) {
        // The weight is 1 at texels 0 and 15 and about 0.07 at 7 and 8: the second colour lies at
        // both ends and the first in the middle. As the ends match, the pattern repeats without a
        // seam.
        const double w = std::fabs(7.5 - i) / 7.5;
        for (int k = 0; k < 4; ++k)
            texels[4 * i + k] = static_cast<uint8_t>(gradient->colour1[k] * (1 - w) + gradient->colour2[k] * w);
    }
    glGenTextures(1, &gradient->texture);
    glBindTexture(GL_TEXTURE_1D, gradient->texture);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // s = y / (y1 - y0): the pattern recurs every (y1 - y0) pixels.
    const GLfloat plane[4] = {0, 1.0f / (y1 - y0), 0, 0};
    // Object-linear takes y as the caller gave it, before the modelview matrix moves it. With y0 =
    // 0 and y1 = 100, y = 50 gives s = 0.5, the first colour, and y = 100 gives 1, the second.
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGenfv(GL_S, GL_OBJECT_PLANE, plane);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_1D);
    // From here the gradient is in force and gets deleted by whichever call ends it.
    impl_->gradient = std::move(gradient);
}

// Adds one separate segment, two points. Many segments can gather and go to GL in a single call.
void OGLPainter::AddLine(int x0, int y0, int x1, int y1)
{
    impl_->vertices.insert(impl_->vertices.end(), {float(x0), float(y0), float(x1), float(y1)});
}

void OGLPainter::DrawLines()
{
    if (!impl_->vertices.empty()) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, impl_->vertices.data());
        glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(impl_->vertices.size() / 2));
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    impl_->vertices.clear();
    // After the draw, which still needs the texture. A gradient thus serves one batch, and
    // SetGradientColor has to be called again for the next.
    impl_->EndGradient();
}

void OGLPainter::FillRect(float r, float g, float b, int x0, int y0, int x1, int y1)
{
    FillRectAlpha(r, g, b, 1, x0, y0, x1, y1);
}

void OGLPainter::FillRectAlpha(float r, float g, float b, float a, int x0, int y0, int x1, int y1)
{
    // Drawn as a gradient of one colour: the same pixels, and with software
    // GL the same compiled pipeline as the gradients, one compilation fewer
    // before the first frame shows.
    const float colour[4] = {r, g, b, a};
    impl_->FillGradient(colour, colour, true, x0, y0, x1, y1);
    // What a plain fill leaves behind: the colour of what follows.
    glColor4f(r, g, b, a);
}

void OGLPainter::FillVerticalGradient(float r1, float g1, float b1, float a1, float r2, float g2, float b2, float a2,
                                      int x0, int y0, int x1, int y1)
{
    const float c1[4] = {r1, g1, b1, a1}, c2[4] = {r2, g2, b2, a2};
    impl_->FillGradient(c1, c2, true, x0, y0, x1, y1);
}

void OGLPainter::FillHorizontalGradient(float r1, float g1, float b1, float a1, float r2, float g2, float b2,
                                        float a2, int x0, int y0, int x1, int y1)
{
    const float c1[4] = {r1, g1, b1, a1}, c2[4] = {r2, g2, b2, a2};
    impl_->FillGradient(c1, c2, false, x0, y0, x1, y1);
}

// Fills points as separate triangles and outlines them as one closed loop. An alpha of 0 leaves
// out that part. The points are x, y pairs, count of them.
void OGLPainter::DrawPolygon(const float* points, int count, float sr, float sg, float sb, float sa, float fr,
                             float fg, float fb, float fa)
{
    if (count <= 0 || (sa == 0 && fa == 0))
        return;
    BlendOver();
    glEnable(GL_POLYGON_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, points);
    if (fa != 0) {
        glColor4f(fr, fg, fb, fa);
        // Only whole triangles are filled: of 4 points the first 3 are, while the outline below
        // joins all 4.
        glDrawArrays(GL_TRIANGLES, 0, count - count % 3);
    }
    if (sa != 0) {
        glColor4f(sr, sg, sb, sa);
        glDrawArrays(GL_LINE_LOOP, 0, count);
    }
    glDisable(GL_POLYGON_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    ResetState();
}

// Measuring renders the antialiased text and keeps it, so a DrawText of the same text, size and
// smoothing soon after finds it ready. It therefore needs the context current, just as drawing
// does.
int OGLPainter::TextWidth(const std::string& text, int size) { return impl_->Lookup(text, size, true).width; }

void OGLPainter::DrawText(const std::string& text, int x, int y, int size, bool antialias, float r, float g, float b)
{
    const TextRecord record = impl_->Lookup(text, size, antialias);
    // The record of an empty text ends here, before any GL state is touched.
    if (!record.texture || record.width <= 0 || record.height <= 0)
        return;
    glPushMatrix();
    // The quad's bottom edge goes descent below y, so y is where the letters stand: y = 20 with a
    // descent of 3 puts the edge at 17. The matrix is pushed first, so the shift ends with this
    // text.
    glTranslated(x, y - record.descent, 0);
    glColor4f(r, g, b, 1);
    glBindTexture(GL_TEXTURE_2D, record.texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_2D);
    // The texture's alpha is 1 where the background shows: the colour goes where it is 0.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
    const float w = float(record.width), h = float(record.height);
    const float v[8] = {0, 0, 0, h, w, 0, w, h};
    const float t[8] = {0, 0, 0, 1, 1, 0, 1, 1};
    TexturedQuad(v, t);
    glBindTexture(GL_TEXTURE_2D, 0);
    ResetState();
    glPopMatrix();
    // The record just drawn was stamped by Lookup moments ago, so the purge takes only others.
    impl_->Purge();
}

// Copies w by h pixels of four bytes straight to the view. GL draws nothing if the raster position
// falls outside the visible volume, so the starting corner has to be in view.
void OGLPainter::DrawPixels(int x, int y, int w, int h, const uint8_t* rgba, bool flip)
{
    BlendOver();
    if (flip) {
        glPixelZoom(1, -1);
        // Starting at the upper edge with a zoom of -1, the rows run downwards and the first row
        // ends up on top; without flip it is at the bottom.
        glRasterPos2i(x, y + h);
    } else {
        glRasterPos2i(x, y);
    }
    glDrawPixels(w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelZoom(1, 1);
    ResetState();
}

void OGLPainter::GetImageSize(const std::string& name, int* w, int* h)
{
    // Loads the icon if need be, so the context must be current. A failed icon reports 0 by 0.
    const OGLTexture& image = impl_->Image(name);
    *w = image.width;
    *h = image.height;
}

void OGLPainter::DrawImage(const std::string& name, float x, float y)
{
    const OGLTexture& image = impl_->Image(name);
    if (image.texture)
        glBindTexture(GL_TEXTURE_2D, image.texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_2D);
    BlendOver();
    // An icon that failed to load makes a quad of no area, so nothing appears.
    const float w = float(image.width), h = float(image.height);
    // The image's first row at the top.
    const float v[8] = {x, y, x, y + h, x + w, y, x + w, y + h};
    // For an icon of 20 by 20 in a texture of 32 by 32, t runs from 0.625 at the bottom to 0 at
    // the top.
    const float t[8] = {0, image.extentY, 0, 0, image.extentX, image.extentY, image.extentX, 0};
    TexturedQuad(v, t);
    glBindTexture(GL_TEXTURE_2D, 0);
    ResetState();
}

// Covers a rectangle with repeats of an image. The coordinates wrap over the whole texture, so the
// image must have sides that are powers of two, or the undefined rest of the texture would show
// between the tiles.
void OGLPainter::TileImage(const std::string& name, float x0, float y0, float x1, float y1, float ox, float oy)
{
    const OGLTexture& image = impl_->Image(name);
    if (image.texture)
        glBindTexture(GL_TEXTURE_2D, image.texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    // Avoids a division by zero for an icon that failed to load.
    const float w = image.width ? float(image.width) : 1.0f, h = image.height ? float(image.height) : 1.0f;
    const float v[8] = {x0, y0, x0, y1, x1, y0, x1, y1};
    float t[8];
    for (int i = 0; i < 4; ++i) {
        // Counted from the origin and not from the rectangle's corner, so neighbouring rectangles
        // continue one pattern. For a width of 64 and ox = 0, x from 0 to 128 gives 0 to 2, two
        // tiles.
        t[2 * i] = (v[2 * i] + ox) / w;
        // Negated because t grows down the image while y grows upwards.
        t[2 * i + 1] = -(v[2 * i + 1] + oy) / h;
    }
    TexturedQuad(v, t);
    glBindTexture(GL_TEXTURE_2D, 0);
    ResetState();
}

// Limits drawing to the clip rectangle cx, cy, cw, ch while callers keep the view's own
// coordinates. cw and ch must not be 0, which glOrtho rejects.
void OGLPainter::SetViewport(int vx, int vy, int, int, int cx, int cy, int cw, int ch)
{
    glDisable(GL_DITHER);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The projection and the viewport are shifted alike, so they cancel out: with vx = 100, cx =
    // 20 and cw = 50, x from 20 to 70 maps to window pixels 120 to 170, and x = 30 lands on 130
    // whatever the clip.
    glOrtho(cx, cx + cw, cy, cy + ch, -1, 1);
    glViewport(vx + cx, vy + cy, cw, ch);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Integer coordinates on pixel centres.
    glTranslatef(0.375f, 0.375f, 0);
}

} // namespace PN
