// The gain's editor: 300 x 200 pixels with a white band along its top. It is
// grey until the host has given it three idle calls, orange from then on, so
// that a picture of it shows whether the host's run loop drives it.

#include "DistrhoUI.hpp"

START_NAMESPACE_DISTRHO

class TestGainUI : public UI {
public:
    TestGainUI() : UI(300, 200) {}

protected:
    void parameterChanged(uint32_t, float) override {}
    void stateChanged(const char*, const char*) override {}

    void uiIdle() override
    {
        if (++idleCalls_ == 3)
            repaint();
    }

    void onDisplay() override
    {
        const double width = getWidth();
        const double height = getHeight();
        if (idleCalls_ >= 3)
            glColor3f(0.75f, 0.25f, 0.125f);
        else
            glColor3f(0.5f, 0.5f, 0.5f);
        Fill(0, 0, width, height);
        glColor3f(1.0f, 1.0f, 1.0f);
        Fill(0, 0, width, 20);
    }

private:
    static void Fill(double left, double top, double right, double bottom)
    {
        glBegin(GL_QUADS);
        glVertex2d(left, top);
        glVertex2d(right, top);
        glVertex2d(right, bottom);
        glVertex2d(left, bottom);
        glEnd();
    }

    int idleCalls_ = 0;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TestGainUI)
};

UI* createUI()
{
    return new TestGainUI();
}

END_NAMESPACE_DISTRHO
