#pragma once
// The two diagrams of the scripts' paste and fade dialogs: how a pasted clip
// sits in the document, and the gain curve of a fade. Their settings come as
// an association list of (symbol . value) pairs; other keys are ignored.

#include <libguile.h>
#include <wx/window.h>

#include <wx/geometry.h>

#include <string>
#include <vector>

namespace PN {

class SpecialPasteView : public wxWindow {
public:
    explicit SpecialPasteView(wxWindow* parent);
    ~SpecialPasteView() override;

    // A value of the wrong type raises the conversion's Scheme error.
    void SetSettings(SCM settings);

    bool Insert() const { return insert_; }
    bool FadeDocument() const { return fadeDocument_; }
    bool FadeClip() const { return fadeClip_; }
    bool CrossFade() const { return crossFade_; }
    // Normalised: fraction of the drawn fade width, 0..1.
    double FadingTime() const { return fadingTime_; }
    // Normalised: drawn height of the attenuated document, 0..1.
    double DocumentLevel() const { return documentLevel_; }

private:
    void OnPaint(wxPaintEvent& event);

    bool insert_ = false;
    bool fadeDocument_ = false;
    bool fadeClip_ = false;
    bool crossFade_ = false;
    double fadingTime_ = 0;
    double documentLevel_ = 0;
};

class FadeCurveView : public wxWindow {
public:
    explicit FadeCurveView(wxWindow* parent);
    ~FadeCurveView() override;

    void SetSettings(SCM settings);

    const std::string& Curve() const { return curve_; }
    double Exponent() const { return exponent_; }
    bool FadeIn() const { return fadeIn_; }

    // The 65 points the curve is drawn through, in window pixels.
    std::vector<wxPoint2DDouble> CurvePoints() const;

private:
    void OnPaint(wxPaintEvent& event);

    std::string curve_ = "linear";
    double exponent_ = 2.0;
    bool fadeIn_ = true;
};

// The paste diagram's normalisations, apart for the tests.
double NormalisedFadingTime(double percent);
double DocumentLevelOfAttenuation(double decibels);

} // namespace PN
