#pragma once
// What the text-script window asks of its text control beyond the toolkit's
// interface: where the formatting changes, the character height at a place,
// heights set over a range without touching the other font properties, the
// line below the first visible one, and vertical centring. Positions are the
// control's characters. The control must be multi-line and not frozen (a
// frozen control shows a stand-in buffer).

class wxTextCtrl;

namespace PN {

// The next position after `position` where any formatting starts or ends
// (the text's length when none does).
int NextFormatChange(wxTextCtrl* control, int position);
// In twips; 0 when the control reports no size there.
int CharacterHeightAt(wxTextCtrl* control, int position);
// The height of loaded text, which SetCharacterHeight overrides.
void SetLoadedCharacterHeight(wxTextCtrl* control, int from, int to, int heightTwips);
// Gives [from, to) the height, over whatever font it has; height 0 takes an
// earlier SetCharacterHeight back.
void SetCharacterHeight(wxTextCtrl* control, int from, int to, int heightTwips);
// A background colour (0xRRGGBB) over [from, to), above every other
// formatting there; ClearBackground takes it back from the whole text.
void SetBackground(wxTextCtrl* control, int from, int to, int rgb);
void ClearBackgrounds(wxTextCtrl* control);
// Where the line after the first visible one starts.
int LineStartBelowFirstVisible(wxTextCtrl* control);
// Scrolls vertically so that the character is in the middle (never above the top).
void ScrollCharacterToMiddle(wxTextCtrl* control, int position);
// The vertical scroll position, in pixels.
int VerticalScroll(wxTextCtrl* control);
void SetVerticalScroll(wxTextCtrl* control, int value);

} // namespace PN
