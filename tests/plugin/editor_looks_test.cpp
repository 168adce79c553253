// The control looks drawn into images: which strip frame each knob and toggle shows, the vector knob's
// geometry, and the invisible profile box with its popup sizes.
#include "editor/EditorLooks.h"
#include "support/EditorHarness.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <memory>

namespace
{
using drovenmark::FilmStripLookAndFeel;
using drovenmark::ImageToggleButton;
using drovenmark::OutlineKnobLookAndFeel;
using drovenmark::ProfileComboLookAndFeel;
using drovenmark_test::near;

// The rotary range every drawKnob call hands a look: 1.25π to 2.75π radians, a sweep of 1.5π. With
// angles measured from the top as in the outline knob test, the start lies lower left and the end
// lower right.
const float kStart = juce::MathConstants<float>::pi * 1.25f;
const float kEnd = juce::MathConstants<float>::pi * 2.75f;

// A strip of `frames` solid frames of w by h, frame i in colour (2i, 255 - 2i, 40), laid out as asked.
juce::Image solidFrames(int frames, int w, int h, bool stacked)
{
    // Stacked strips grow downwards and side-by-side strips grow rightwards, so 101 stacked frames
    // of 4 by 4 make a 4 by 404 image.
    juce::Image strip(juce::Image::ARGB, stacked ? w : w * frames, stacked ? h * frames : h, true);
    juce::Graphics g(strip);
    for(int i = 0; i < frames; ++i)
    {
        // Red 2i carries the frame number for frameAt to read back. It fits in a byte for up to
        // 128 frames, so 101 frames reach red 200 and green 55.
        g.setColour(juce::Colour(static_cast<juce::uint8>(2 * i), static_cast<juce::uint8>(255 - 2 * i),
                                 static_cast<juce::uint8>(40)));
        g.fillRect(stacked ? 0 : i * w, stacked ? i * h : 0, w, h);
    }
    return strip;
}

// The frame a solid-frame strip shows at a pixel.
int frameAt(const juce::Image& image, int x, int y)
{
    // Inverts solidFrames' red channel. It only holds on a pixel that one frame covers fully,
    // because blended edges give in-between reds.
    return image.getPixelAt(x, y).getRed() / 2;
}

// A fresh transparent square per call, so nothing from an earlier draw remains. The default Slider
// is there only because drawRotarySlider takes one.
juce::Image drawKnob(juce::LookAndFeel_V4& look, int size, float position)
{
    juce::Image image(juce::Image::ARGB, size, size, true);
    juce::Graphics g(image);
    juce::Slider slider;
    look.drawRotarySlider(g, 0, 0, size, size, position, kStart, kEnd, slider);
    return image;
}

TEST(FilmStripLook, ShowsFrameRoundedFromThePositionInSinglePrecision)
{
    FilmStripLookAndFeel look;
    // With 101 frames the frame shown is the position times 100, rounded and clamped to 0 to 100.
    // For example, 0.004 gives 0.4 and so frame 0, and 1.7 gives 170, clamped to 100. Pixel (2, 2)
    // lies inside the single 4 by 4 frame.
    look.setImage(solidFrames(101, 4, 4, true), 101);
    struct
    {
        float position;
        int frame;
    } const cases[] = {
        {0.0f, 0},   {0.004f, 0}, // 0.4 rounds down
        {0.005f, 1},              // 0.5 in single precision rounds away from zero
        {0.5f, 50},  {1.0f, 100}, {-0.3f, 0}, {1.7f, 100},
    };
    for(const auto& c : cases)
        EXPECT_EQ(frameAt(drawKnob(look, 4, c.position), 2, 2), c.frame) << "position " << c.position;
}

TEST(FilmStripLook, OneFrameDrawsTheWholeStripAndNoStripDrawsAnAccentDisc)
{
    // A count of 0 and a count of 1 must behave alike, whatever the position.
    for(int frames : {0, 1})
    {
        FilmStripLookAndFeel look;
        look.setImage(solidFrames(2, 4, 4, true), frames); // two colours, taken as one frame of 4 by 8
        for(float position : {0.0f, 0.5f, 1.0f})
        {
            const auto image = drawKnob(look, 4, position);
            // The 4 by 8 image is squeezed into the 4 by 4 knob, so the top row samples colour 0
            // and the bottom row colour 1. Rows 0 and 3 keep clear of the blended middle.
            EXPECT_EQ(frameAt(image, 2, 0), 0) << frames << " frames at " << position;
            EXPECT_EQ(frameAt(image, 2, 3), 1) << frames << " frames at " << position;
        }
    }

    FilmStripLookAndFeel missing;
    // An empty image stands for a missing asset. The look then draws a disc filling the bounds, so
    // the centre is accent orange and the corner stays transparent.
    missing.setImage({}, 101);
    const auto image = drawKnob(missing, 40, 0.5f);
    EXPECT_EQ(image.getPixelAt(20, 20), drovenmark::accentOrange);
    EXPECT_EQ(image.getPixelAt(1, 1).getAlpha(), 0) << "outside the ellipse";
}

TEST(FilmStripLook, TheEmbeddedKnobStripShowsItsOwnFrames)
{
    const auto strip =
        juce::ImageCache::getFromMemory(BinaryData::orangeknob101_png, BinaryData::orangeknob101_pngSize);
    // The strip must hold 101 stacked 128-pixel frames. Only then does frame / 100 land exactly on
    // a frame and frame * 128 locate it in the strip.
    ASSERT_EQ(strip.getHeight(), 101 * 128);
    FilmStripLookAndFeel look;
    look.setImage(strip, 101);
    for(int frame : {0, 37, 100})
    {
        const auto drawn = drawKnob(look, 128, static_cast<float>(frame) / 100.0f);
        // The knob is drawn at the frame's own size, so an exact match means the frame was copied
        // unscaled. One pixel in nine, a 43 by 43 grid, is compared.
        int differing = 0;
        for(int y = 0; y < 128; y += 3)
            for(int x = 0; x < 128; x += 3)
                differing += drawn.getPixelAt(x, y) != strip.getPixelAt(x, frame * 128 + y);
        EXPECT_EQ(differing, 0) << "frame " << frame;
    }
}

// The colour a toggle shows in its middle for a strip, a state and a press.
juce::Image drawToggle(juce::ToggleButton& button, int w, int h, bool on, bool down)
{
    button.setBounds(0, 0, w, h);
    button.setToggleState(on, juce::dontSendNotification);
    // setState forces the drawn pressed look without any mouse event, so a press can be tested on
    // its own.
    button.setState(down ? juce::Button::buttonDown : juce::Button::buttonNormal);
    return drovenmark_test::snapshot(button);
}

TEST(ImageToggle, ShowsTheFrameForItsStateAndPress)
{
    struct
    {
        const char* layout;
        bool stacked;
        int frameW, frameH;
    } const layouts[] = {{"side by side", false, 66, 71}, {"stacked (71 by 142)", true, 71, 71}};
    struct
    {
        bool on, down;
        int frame;
    } const states[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}, {true, true, 1}};
    for(const auto& l : layouts)
    {
        ImageToggleButton button;
        // The button is sized to one frame, so the centre pixel reads that frame unscaled.
        button.setStrip(solidFrames(2, l.frameW, l.frameH, l.stacked), 2);
        for(const auto& s : states)
        {
            const auto image = drawToggle(button, l.frameW, l.frameH, s.on, s.down);
            EXPECT_EQ(frameAt(image, l.frameW / 2, l.frameH / 2), s.frame)
                << l.layout << (s.on ? " on" : " off") << (s.down ? " pressed" : "");
        }
    }
}

TEST(ImageToggle, OneFrameStretchesAndNoStripPaintsAsJucesToggle)
{
    ImageToggleButton single;
    // With one frame the whole 20 by 10 strip is stretched to 40 by 20 for every state. Columns 5
    // and 35 sit well inside the two colour halves.
    single.setStrip(solidFrames(2, 10, 10, false), 1); // 20 by 10, two colours
    for(bool on : {false, true})
        for(bool down : {false, true})
        {
            const auto image = drawToggle(single, 40, 20, on, down);
            EXPECT_EQ(frameAt(image, 5, 10), 0);
            EXPECT_EQ(frameAt(image, 35, 10), 1);
        }

    for(bool on : {false, true})
    {
        // A fresh pair is built per state, so toggle state set earlier cannot carry over. Zero
        // differing pixels against a plain ToggleButton with the same text and size means the
        // stock drawing is used in full.
        ImageToggleButton missing;
        juce::ToggleButton plain;
        missing.setStrip({}, 2);
        missing.setButtonText("A");
        plain.setButtonText("A");
        const auto ours = drawToggle(missing, 60, 24, on, false);
        const auto juces = drawToggle(plain, 60, 24, on, false);
        int differing = 0;
        for(int y = 0; y < 24; ++y)
            for(int x = 0; x < 60; ++x)
                differing += ours.getPixelAt(x, y) != juces.getPixelAt(x, y);
        EXPECT_EQ(differing, 0) << (on ? "on" : "off");
    }
}

TEST(ImageToggle, TheEmbeddedFootswitchShowsItsHalves)
{
    const auto strip =
        juce::ImageCache::getFromMemory(BinaryData::pedal_toggle_png, BinaryData::pedal_toggle_pngSize);
    ImageToggleButton button;
    button.setStrip(strip, 2);
    for(bool on : {false, true})
    {
        // The footswitch strip is two 66 by 71 halves side by side: off shows the left half and on
        // shows the right, hence the 66 offset. Every second pixel is compared.
        const auto image = drawToggle(button, 66, 71, on, false);
        int differing = 0;
        for(int y = 0; y < 71; y += 2)
            for(int x = 0; x < 66; x += 2)
                differing += image.getPixelAt(x, y) != strip.getPixelAt(x + (on ? 66 : 0), y);
        EXPECT_EQ(differing, 0) << (on ? "on" : "off");
    }
}

TEST(OutlineKnobLook, PointerAndValueArcFollowThePosition)
{
    OutlineKnobLookAndFeel look;
    const juce::Colour orange(199, 72, 20), grey(166, 166, 166);
    // At 56 by 56: centre (28, 28), R = 24.08. The point at angle a and distance r is (28 + r sin a, 28 - r
    // cos a).
    auto at = [](float r, float turns)
    {
        // The turns are multiples of π. For example, at(24.08, 2.0) gives sin 0 and cos 1, so (28,
        // 3.92) rounds to the top point (28, 4).
        const float a = juce::MathConstants<float>::pi * turns;
        return juce::Point<int>(juce::roundToInt(28.0f + r * std::sin(a)),
                                juce::roundToInt(28.0f - r * std::cos(a)));
    };
    // At radius 10, 1.25π gives (28 − 7.07, 28 + 7.07), rounding to (21, 35); 2.75π gives (35,
    // 35).
    const auto lowerLeftPointer = at(10.0f, 1.25f), lowerRightPointer = at(10.0f, 2.75f);
    const auto top = at(24.08f, 2.0f);

    const auto atZero = drawKnob(look, 56, 0.0f);
    EXPECT_TRUE(near(atZero.getPixelAt(lowerLeftPointer.x, lowerLeftPointer.y), orange, 40));
    EXPECT_FALSE(near(atZero.getPixelAt(lowerRightPointer.x, lowerRightPointer.y), orange, 40));
    EXPECT_TRUE(near(atZero.getPixelAt(top.x, top.y), grey, 20)) << "the track, no value arc";

    const auto atOne = drawKnob(look, 56, 1.0f);
    EXPECT_TRUE(near(atOne.getPixelAt(lowerRightPointer.x, lowerRightPointer.y), orange, 40));
    EXPECT_FALSE(near(atOne.getPixelAt(lowerLeftPointer.x, lowerLeftPointer.y), orange, 40));
    EXPECT_TRUE(near(atOne.getPixelAt(top.x, top.y), orange, 20)) << "the value arc covers the track";

    // The disc (radius 17.6) is translucent black; outside the track nothing is drawn.
    EXPECT_NEAR(atZero.getPixelAt(28 + 13, 28).getAlpha(), 0.58 * 255, 3);
    // The corner lies outside the track's radius, so even at position 0 it stays fully
    // transparent.
    EXPECT_EQ(atZero.getPixelAt(0, 0).getAlpha(), 0);
}

TEST(ProfileComboLook, InvisibleBoxAndFixedPopupSizes)
{
    ProfileComboLookAndFeel look;
    juce::ComboBox box;
    // The box's own font is one unit high while the popup uses 13 units. The popup also keeps that
    // size rather than scaling with the box.
    EXPECT_EQ(look.getComboBoxFont(box).getHeight(), 1.0f);
    EXPECT_EQ(look.getPopupMenuFont().getHeight(), 13.0f);
    EXPECT_FALSE(look.shouldPopupMenuScaleWithTargetComponent(juce::PopupMenu::Options()));

    juce::Image image(juce::Image::ARGB, 40, 20, true);
    {
        juce::Graphics g(image);
        // The drawing is confined to a scope so the Graphics releases the image before its pixels
        // are read. Every pixel must keep alpha 0, and ASSERT stops at the first drawn one.
        look.drawComboBox(g, 40, 20, true, 20, 0, 20, 20, box);
    }
    for(int y = 0; y < 20; ++y)
        for(int x = 0; x < 40; ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0);

    // The width is JUCE's ideal one for the 13-unit font, raised to 96; the heights are fixed.
    struct
    {
        const char* text;
        bool separator;
        int standardHeight;
    } const items[] = {{"WOE", false, 0},
                       {"A RATHER LONG PROFILE NAME", false, 0},
                       {"WRATH", false, 40},
                       {"", true, 0},
                       {"", true, 30}};
    // A stock LookAndFeel_V4 changed only in its popup font, so its ideal item size is the
    // reference the profile look must match in width.
    struct JucesWithThirteen : juce::LookAndFeel_V4
    {
        juce::Font getPopupMenuFont() override { return juce::Font(13.0f); }
    } juces;
    for(const auto& item : items)
    {
        int w = 0, h = 0, juceW = 0, juceH = 0;
        look.getIdealPopupMenuItemSize(item.text, item.separator, item.standardHeight, w, h);
        juces.getIdealPopupMenuItemSize(item.text, item.separator, item.standardHeight, juceW, juceH);
        EXPECT_EQ(w, std::max(96, juceW)) << item.text;
        // Standard heights of 40 and 30 are passed in, yet the look's heights stay 18 for items
        // and 4 for separators.
        EXPECT_EQ(h, item.separator ? 4 : 18) << item.text;
    }
}
} // namespace

namespace
{
// One row of the profile list drawn by a look into an image on the list's own background, as the popup
// window draws it.
juce::Image drawPopupRow(juce::LookAndFeel& look, bool highlighted)
{
    // An RGB image has no alpha, so the pixels compare as the popup shows them over its
    // background.
    juce::Image image(juce::Image::RGB, 120, 40, true);
    juce::Graphics g(image);
    look.drawPopupMenuBackground(g, 120, 40);
    // The row spans y 11 to 28, leaving rows 0 to 10 as bare list background. The flags mark it
    // active, not a separator, not ticked and with no submenu.
    look.drawPopupMenuItem(g, {0, 11, 120, 18}, false, true, highlighted, false, false, "WRATH", {}, nullptr,
                           nullptr);
    return image;
}

// The pixels in a row's middle (away from the list's border) near a colour: within 8 for fills, within 60
// for the smoothed edges of 13-pixel text.
int rowPixelsNear(const juce::Image& row, juce::Colour colour, int tolerance = 8)
{
    // The sampled area sits inside the row with a 4-pixel side margin and a 1-pixel top margin. It
    // holds 112 × 16 = 1792 pixels, so "more than half" means over 896.
    return drovenmark_test::countNear(row, {4, 12, 112, 16}, colour, tolerance);
}
} // namespace

TEST(ProfileComboLook, TheListIsBlackOnWhiteWithAWhiteOnBlueHighlight)
{
    const auto blue = juce::Colour(0, 120, 215);
    const auto white = juce::Colours::white;
    const auto black = juce::Colours::black;

    // The look itself, and the one the editor's boxes hand to their popup lists.
    ProfileComboLookAndFeel look;
    DrovenmarkAudioProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
    // Profile box 1's look is the one its popup list receives, so both looks must draw the same
    // list.
    auto& editorsLook =
        EditorTestAccess::profileBox(*dynamic_cast<DrovenmarkAudioProcessorEditor*>(editor.get()), 1)
            .getLookAndFeel();
    for(auto* drawing : {static_cast<juce::LookAndFeel*>(&look), &editorsLook})
    {
        const auto plain = drawPopupRow(*drawing, false);
        EXPECT_EQ(plain.getPixelAt(60, 3), white) << "list background";
        EXPECT_GT(rowPixelsNear(plain, white), 112 * 16 / 2);
        EXPECT_GT(rowPixelsNear(plain, black, 60), 10) << "black text";
        EXPECT_EQ(rowPixelsNear(plain, blue), 0);

        const auto highlighted = drawPopupRow(*drawing, true);
        EXPECT_EQ(highlighted.getPixelAt(60, 3), white) << "list background above the row";
        // Highlighted, the row's fill turns blue over most of its area while the rows above stay
        // white, and no black text remains.
        EXPECT_GT(rowPixelsNear(highlighted, blue), 112 * 16 / 2) << "highlighted row";
        EXPECT_GT(rowPixelsNear(highlighted, white, 60), 10) << "white text";
        EXPECT_EQ(rowPixelsNear(highlighted, black, 60), 0);
    }
}
