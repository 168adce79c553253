// The control looks of the editor: film-strip and vector knobs, image toggles, invisible profile boxes.
#include "EditorLooks.h"

#include "DesignSpace.h"

#include <algorithm>
#include <cmath>

namespace drovenmark
{
namespace
{
// Grey draws the outline knob's track and ring. Orange draws its value arc and pointer.
const juce::Colour trackGrey = juce::Colour::fromRGB(166, 166, 166);
const juce::Colour valueOrange = juce::Colour::fromRGB(199, 72, 20);

// Used by getIdealPopupMenuItemSize: the width is a minimum only, while the heights replace the
// base look's values.
constexpr int minimumPopupItemWidth = 96;
constexpr int popupItemHeight = 18;
constexpr int popupSeparatorHeight = 4;

// Counts below 2, including zero and negative ones, become 1, so dividing by numFrames never
// divides by zero.
int storedFrameCount(int frames)
{
    return frames < 2 ? 1 : frames;
}

// The point at angle a (0 up, clockwise) and distance r from (cx, cy).
juce::Point<float> pointOnCircle(float cx, float cy, float r, float a)
{
    return {cx + r * std::sin(a), cy - r * std::cos(a)};
}
} // namespace

FilmStripLookAndFeel::~FilmStripLookAndFeel()
{
    strip = {};
}

void FilmStripLookAndFeel::setImage(juce::Image image, int frames)
{
    strip = std::move(image);
    numFrames = storedFrameCount(frames);
}

void FilmStripLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                            float position, float, float, juce::Slider&)
{
    if(!strip.isValid())
    {
        g.setColour(accentOrange);
        g.fillEllipse(juce::Rectangle<int>(x, y, width, height).toFloat());
        return;
    }
    // Integer division: a strip 4040 high with 101 frames gives 40-pixel frames.
    const int frameHeight = strip.getHeight() / numFrames;
    // With 101 frames, position 0.5 gives round(100 * 0.5) = frame 50. The clamp keeps positions
    // outside 0 to 1 inside the strip.
    const int index =
        std::clamp(roundHalfAway(static_cast<float>(numFrames - 1) * position), 0, numFrames - 1);
    // Copies the full width of one frame's rows and stretches it into the slider bounds.
    g.drawImage(strip, x, y, width, height, 0, index * frameHeight, strip.getWidth(), frameHeight, false);
}

OutlineKnobLookAndFeel::~OutlineKnobLookAndFeel() = default;

void OutlineKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                              float position, float startAngle, float endAngle, juce::Slider&)
{
    const float cx = static_cast<float>(x) + static_cast<float>(width) / 2.0f;
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    // For a 40 by 40 slider r is 17.2. With the 3.2 stroke, the arc's outer edge lies at 18.8,
    // inside the 20 radius.
    const float r = 0.43f * static_cast<float>(std::min(width, height));
    const juce::PathStrokeType arcStroke(3.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    g.setColour(juce::Colours::black.withAlpha(0.58f));
    // The backing disc has radius 0.73 r, so it lies under the track arc.
    g.fillEllipse(cx - 0.73f * r, cy - 0.73f * r, 1.46f * r, 1.46f * r);

    juce::Path track;
    track.addCentredArc(cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour(trackGrey);
    g.strokePath(track, arcStroke);

    // The angle moves linearly with position. With start -2.4 and end 2.4, position 0.5 gives
    // angle 0, straight up.
    const float valueAngle = startAngle + position * (endAngle - startAngle);
    juce::Path value;
    value.addCentredArc(cx, cy, r, r, 0.0f, startAngle, valueAngle, true);
    g.setColour(valueOrange);
    g.strokePath(value, arcStroke);

    g.setColour(trackGrey);
    // The ring sits at 0.64 r, inside the disc and the arcs.
    g.drawEllipse(cx - 0.64f * r, cy - 0.64f * r, 1.28f * r, 1.28f * r, 1.25f);

    g.setColour(valueOrange);
    // The pointer runs from 0.18 r to 0.65 r along the value angle, so it passes slightly beyond
    // the ring.
    g.drawLine(juce::Line<float>(pointOnCircle(cx, cy, 0.18f * r, valueAngle),
                                 pointOnCircle(cx, cy, 0.65f * r, valueAngle)),
               2.0f);
}

ImageToggleButton::~ImageToggleButton()
{
    strip = {};
}

void ImageToggleButton::setStrip(juce::Image image, int frames)
{
    strip = std::move(image);
    numFrames = storedFrameCount(frames);
}

void ImageToggleButton::paintButton(juce::Graphics& g, bool isHighlighted, bool isDown)
{
    if(!strip.isValid())
    {
        juce::ToggleButton::paintButton(g, isHighlighted, isDown);
        return;
    }
    if(numFrames < 2)
    {
        g.drawImage(strip, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, false);
        return;
    }
    // On maps to frame 1 and off to frame 0. A press adds one frame, capped at the last. With 2
    // frames, a pressed on state stays at 1. With 3 frames it shows 2, and a pressed off state
    // shows 1.
    int frame = getToggleState() ? std::min(numFrames, 2) - 1 : 0;
    if(isDown)
        frame = std::min(frame + 1, numFrames - 1);

    const int w = strip.getWidth();
    const int h = strip.getHeight();
    // Orientation comes only from the aspect ratio. A 120 by 60 strip with 2 frames is side by
    // side, so frame 1 starts at sourceX 60.
    const bool sideBySide = w >= h;
    const int frameWidth = sideBySide ? w / numFrames : w;
    const int frameHeight = sideBySide ? h : h / numFrames;
    const int sourceX = sideBySide ? frame * frameWidth : 0;
    const int sourceY = sideBySide ? 0 : frame * frameHeight;
    // The chosen frame is stretched over the whole button.
    g.drawImage(strip, 0, 0, getWidth(), getHeight(), sourceX, sourceY, frameWidth, frameHeight, false);
}

ProfileComboLookAndFeel::ProfileComboLookAndFeel()
{
    setColour(juce::PopupMenu::backgroundColourId, juce::Colours::white);
    setColour(juce::PopupMenu::textColourId, juce::Colours::black);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, profileListHighlight);
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
}

ProfileComboLookAndFeel::~ProfileComboLookAndFeel() = default;

juce::Font ProfileComboLookAndFeel::getPopupMenuFont()
{
    // A fixed 13-unit font, whatever the size of the box.
    return juce::Font(13.0f);
}

void ProfileComboLookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                                        int standardMenuItemHeight, int& idealWidth,
                                                        int& idealHeight)
{
    // The base look works out the width from the text. The width is then raised to at least 96,
    // and the height is overridden outright.
    juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight, idealWidth,
                                                    idealHeight);
    idealWidth = std::max(idealWidth, minimumPopupItemWidth);
    idealHeight = isSeparator ? popupSeparatorHeight : popupItemHeight;
}

bool ProfileComboLookAndFeel::shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&)
{
    // Returning false keeps the popup at its unscaled size, even when the box is drawn with a
    // transform.
    return false;
}

// The empty body leaves the box with no face, so only its click area remains.
void ProfileComboLookAndFeel::drawComboBox(juce::Graphics&, int, int, bool, int, int, int, int,
                                           juce::ComboBox&)
{
}

juce::Font ProfileComboLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return juce::Font(1.0f);
}
} // namespace drovenmark
