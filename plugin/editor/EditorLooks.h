#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace drovenmark
{
// The editor's accent colour: knob fallbacks, profile names, meters' chevrons, about links.
inline const juce::Colour accentOrange = juce::Colour::fromRGB(221, 107, 62);
// The highlighted row of the profile list.
inline const juce::Colour profileListHighlight = juce::Colour::fromRGB(0, 120, 215);

// A font of the typeface at a height in pixels; JUCE's default typeface when there is none.
inline juce::Font fontOf(const juce::Typeface::Ptr& typeface, float height)
{
    return typeface != nullptr ? juce::Font(typeface).withHeight(height) : juce::Font(height);
}

/**
 * Draws a rotary slider as one frame of a vertical film strip: position p shows frame
 * round((frames - 1) p), clamped to the strip. Without a strip it draws an accent disc.
 * Trap: the frame height is the strip height divided by the frame count in integers, so a strip whose
 * height is not a multiple of the count loses its last rows.
 */
class FilmStripLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~FilmStripLookAndFeel() override;

    // A count below 2 makes the whole image one frame.
    void setImage(juce::Image image, int frames);

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position,
                          float startAngle, float endAngle, juce::Slider& slider) override;

private:
    juce::Image strip;
    int numFrames = 1;
};

/**
 * Draws a small rotary slider as vectors: dark disc, grey track arc, orange value arc, ring and pointer,
 * all sized from R = 0.43 of the smaller side. Angles follow JUCE (0 points up, clockwise).
 * Trap: the value arc goes from the start angle to the value, so at position 0 it has zero length.
 */
class OutlineKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~OutlineKnobLookAndFeel() override;

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position,
                          float startAngle, float endAngle, juce::Slider& slider) override;
};

/**
 * A toggle button drawn from a strip of frames (side by side when the strip is at least as wide as it is
 * tall, stacked otherwise): frame 0 off, frame 1 on; a held press shows the next frame. Without a strip it
 * paints as JUCE's own toggle button.
 * Trap: a one-frame strip is stretched over the whole button whatever the state, pressed or not.
 */
class ImageToggleButton : public juce::ToggleButton
{
public:
    ~ImageToggleButton() override;

    // A count below 2 makes the whole image one frame.
    void setStrip(juce::Image image, int frames);

protected:
    void paintButton(juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    juce::Image strip;
    int numFrames = 1;
};

/**
 * Makes a combo box an invisible click target (no face, no text) and sizes and colours its popup list: items
 * at least 96 wide and 18 high, separators 4 high, 13-unit black text on white, the highlighted row white on
 * blue, not scaled with the box's drawing scale.
 * Trap: the popup list is a window of its own and takes its colours from this look, not from the box; and
 * the box's text colour must also be transparent, since the 1-unit font alone still draws a dot of text.
 */
class ProfileComboLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ProfileComboLookAndFeel();
    ~ProfileComboLookAndFeel() override;

    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    bool shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options& options) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
};
} // namespace drovenmark
