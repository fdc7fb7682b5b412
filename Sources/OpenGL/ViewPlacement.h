#pragma once
// A tiny layout algebra for the views of a canvas: leaves wrapping one view,
// horizontal Lines and vertical Columns nesting freely. Built on the stack at
// each layout pass and discarded; nodes refer to their children without
// owning them.
//
//   ViewPlacement::V ruler(&ruler, 1), wave(&wave, 3), meter(&meter, 2);
//   ViewPlacement::Column left(ruler);  ViewPlacement::Column main(left, wave);
//   ViewPlacement::Line all(main);      ViewPlacement::Line root(all, meter);
//   root.Place(0, 0, width, height);
//
// A sequence grows by extension: its head is the element appended last (the
// right end of a Line, the bottom of a Column). The stretchable child nearest
// the head takes all the slack; fixed children keep their natural sizes.

namespace PN {

class OGLView;

namespace ViewPlacement {

enum Flexibility { kFixed = 0, kHorizontal = 1, kVertical = 2, kBoth = 3 };

class VBase {
public:
    virtual ~VBase() {}
    virtual void Place(int x, int y, int width, int height) = 0;
    virtual int Flexibility() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
};

class V : public VBase {
public:
    V() = default;
    V(OGLView* view, int flexibility) : view_(view), flexibility_(flexibility) {}
    void Place(int x, int y, int width, int height) override;
    int Flexibility() const override { return flexibility_; }
    int Width() const override;
    int Height() const override;

private:
    OGLView* view_ = nullptr;
    int flexibility_ = 0;
};

class Sequence : public VBase {
public:
    int Flexibility() const override;

protected:
    Sequence(VBase& element, Sequence* rest) : element_(&element), rest_(rest) {}
    VBase* element_;
    Sequence* rest_;
};

class Line : public Sequence {
public:
    explicit Line(VBase& element) : Sequence(element, nullptr) {}
    Line(Line& before, VBase& element) : Sequence(element, &before) {}
    void Place(int x, int y, int width, int height) override;
    int Width() const override;
    int Height() const override;
};

class Column : public Sequence {
public:
    explicit Column(VBase& element) : Sequence(element, nullptr) {}
    Column(Column& before, VBase& element) : Sequence(element, &before) {}
    void Place(int x, int y, int width, int height) override;
    int Width() const override;
    int Height() const override;
};

} // namespace ViewPlacement

} // namespace PN
