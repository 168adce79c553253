// The whole editor rendered headless after feeding known meter values: pixel facts that a wrong layout or a
// missing layer would break, with and without the about overlay and with every asset missing.
#include "editor/AboutOverlay.h"
#include "editor/MeterDisplay.h"
#include "support/EditorHarness.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
using Access = EditorTestAccess;
using drovenmark_test::countNear;
using drovenmark_test::near;

// Lit segment i of 30 (1 at the bottom).
juce::Colour litSegment(int i)
{
    const int green = 72 + 40 * (i - 1) / 30;
    return juce::Colour(static_cast<juce::uint8>(185 + green / 3), static_cast<juce::uint8>(green),
                        static_cast<juce::uint8>(18));
}

// The centre of segment i of the meter whose design rectangle starts at x (y 165, 14 by 550).
juce::Point<int> segmentCentre(float s, float meterX, int i)
{
    const float x = std::round(meterX * s), y = std::round(165.0f * s);
    const float w = std::round(14.0f * s), h = std::round(550.0f * s);
    const float pitch = h / 30.0f;
    return {static_cast<int>(x + w / 2.0f), static_cast<int>(y + h - (static_cast<float>(i) - 0.5f) * pitch)};
}

juce::Rectangle<int> design(float s, float x, float y, float w, float h)
{
    return {juce::roundToInt(x * s), juce::roundToInt(y * s), juce::roundToInt(w * s),
            juce::roundToInt(h * s)};
}

class EditorRender : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        editor.reset(dynamic_cast<DrovenmarkAudioProcessorEditor*>(p.createEditor()));
        ASSERT_NE(editor, nullptr);
        editor->setSize(GetParam(), GetParam() * 4 / 5);
        s = Access::uiScale(*editor);
        // Input left -12 dB (segments 1 to 15), input right 0 dB (all 30), output left silent (none),
        // output right -36 dB (segments 1 to 7).
        p.inputPeakDb[0] = -12.0f;
        p.inputPeakDb[1] = 0.0f;
        p.outputPeakDb[0] = -60.0f;
        p.outputPeakDb[1] = -36.0f;
        Access::tick(*editor);
    }

    void expectMeters(const juce::Image& image)
    {
        struct
        {
            float meterX;
            int segment;
            bool lit;
        } const facts[] = {{32, 1, true},   {32, 15, true}, {32, 16, false}, {52, 30, true},
                           {932, 1, false}, {952, 7, true}, {952, 9, false}};
        for(const auto& f : facts)
        {
            const auto c = segmentCentre(s, f.meterX, f.segment);
            const auto pixel = image.getPixelAt(c.x, c.y);
            if(f.lit)
                EXPECT_TRUE(near(pixel, litSegment(f.segment), 2))
                    << "meter " << f.meterX << " segment " << f.segment << ": "
                    << pixel.toDisplayString(false);
            else
                EXPECT_LT(pixel.getRed() - pixel.getBlue(), 24)
                    << "meter " << f.meterX << " segment " << f.segment
                    << " unlit: " << pixel.toDisplayString(false);
        }
    }

    void expectProfileNames(const juce::Image& image)
    {
        for(float x : {182.0f, 656.0f})
            EXPECT_GT(countNear(image, design(s, x, 526, 156, 78), drovenmark::accentOrange, 3), 40)
                << "profile name at " << x;
    }

    DrovenmarkAudioProcessor p;
    std::unique_ptr<DrovenmarkAudioProcessorEditor> editor;
    float s = 1.0f;
};

TEST_P(EditorRender, BackgroundMetersAndProfileNames)
{
    const auto image = drovenmark_test::snapshot(*editor);
    ASSERT_EQ(image.getWidth(), GetParam());
    expectMeters(image);
    expectProfileNames(image);

    // The background where nothing else is drawn: exact at the design size, resampled when scaled.
    const auto& background = Access::backgroundImage(*editor);
    ASSERT_TRUE(background.isValid());
    for(const auto point :
        {juce::Point<int>(500, 785), juce::Point<int>(250, 60), juce::Point<int>(880, 300)})
    {
        const auto shown = image.getPixelAt(juce::roundToInt(point.x * s), juce::roundToInt(point.y * s));
        EXPECT_TRUE(near(shown, background.getPixelAt(point.x, point.y), s == 1.0f ? 0 : 12))
            << point.toString() << ": " << shown.toDisplayString(false);
    }

    // The film-strip knob shows the embedded frame, not the fallback disc.
    const auto knob = Access::inputSliderCentre(*editor);
    EXPECT_FALSE(near(image.getPixelAt(knob.x, knob.y), drovenmark::accentOrange, 10));
}

TEST_P(EditorRender, AboutOverlayDarkensTheWindowAndShowsItsPanel)
{
    const auto before = drovenmark_test::snapshot(*editor);
    auto& overlay = Access::overlay(*editor);
    overlay.setVisible(true);
    overlay.toFront(false);
    const auto image = drovenmark_test::snapshot(*editor);

    // Outside the panel: 70 % black over what was there.
    for(const auto point : {juce::Point<int>(60, 100), juce::Point<int>(900, 720)})
    {
        const auto p0 = before.getPixelAt(juce::roundToInt(point.x * s), juce::roundToInt(point.y * s));
        const auto p1 = image.getPixelAt(juce::roundToInt(point.x * s), juce::roundToInt(point.y * s));
        EXPECT_NEAR(p1.getRed(), 0.3 * p0.getRed(), 2) << point.toString();
        EXPECT_NEAR(p1.getGreen(), 0.3 * p0.getGreen(), 2) << point.toString();
    }

    // Inside: the panel picture, opaque (a flat spot right of the text), the link lines in the accent colour
    // and the other lines not (measured over the text column, left of the picture's orange artwork).
    const auto about = juce::ImageCache::getFromMemory(BinaryData::about_png, BinaryData::about_pngSize);
    const auto shown = image.getPixelAt(juce::roundToInt((176 + 610) * s), juce::roundToInt((282 + 200) * s));
    EXPECT_TRUE(near(shown, about.getPixelAt(610, 200), s == 1.0f ? 0 : 3)) << shown.toDisplayString(false);
    for(int line = 0; line < 14; ++line)
    {
        const bool link = line == 2 || line == 3 || line == 6 || line == 9;
        const auto row = design(s, 206, 317 + 18.0f * static_cast<float>(line), 350, 18);
        const int accent = countNear(image, row, drovenmark::accentOrange, 3);
        if(link)
            EXPECT_GT(accent, 10) << "line " << line;
        else
            EXPECT_EQ(accent, 0) << "line " << line;
    }
    EXPECT_GT(countNear(image, design(s, 746, 606, 55, 18), drovenmark::accentOrange, 3), 3) << "version";
    EXPECT_GT(countNear(image, design(s, 771, 292, 30, 30), drovenmark::accentOrange, 3), 3) << "close glyph";
}

TEST_P(EditorRender, WithEveryAssetMissingTheEditorStillPaintsEverything)
{
    Access::dropAllAssets(*editor);
    const auto image = drovenmark_test::snapshot(*editor);
    ASSERT_EQ(image.getBounds(), editor->getLocalBounds());
    EXPECT_EQ(image.getPixelAt(juce::roundToInt(500 * s), juce::roundToInt(785 * s)),
              juce::Colour(24, 23, 22));
    expectMeters(image);
    expectProfileNames(image);
    const auto knob = Access::inputSliderCentre(*editor);
    EXPECT_EQ(image.getPixelAt(knob.x, knob.y), drovenmark::accentOrange) << "film-strip fallback disc";

    // Without its picture the panel gets two coats of 45 % black over the darkened window.
    auto& overlay = Access::overlay(*editor);
    overlay.setVisible(true);
    overlay.toFront(false);
    const auto withOverlay = drovenmark_test::snapshot(*editor);
    ASSERT_EQ(withOverlay.getBounds(), editor->getLocalBounds());
    // Outside the panel: 70 % black over the plain panel colour.
    EXPECT_NEAR(withOverlay.getPixelAt(juce::roundToInt(500 * s), juce::roundToInt(785 * s)).getRed(),
                24 * 0.3, 1);
    const auto panel = withOverlay.getPixelAt(juce::roundToInt(700 * s), juce::roundToInt(600 * s));
    EXPECT_NEAR(panel.getRed(), 24 * 0.3 * 0.55 * 0.55, 2);
    EXPECT_GT(countNear(withOverlay, design(s, 206, 353, 576, 18), drovenmark::accentOrange, 3), 10)
        << "the link lines in the default typeface";
}

// The pixel of `image` closest to `colour` (largest channel difference) in column x over rows y - 1 to y + 1,
// and that difference.
int closestInRows(const juce::Image& image, int x, float y, juce::Colour colour)
{
    int best = 256;
    for(int row = static_cast<int>(std::floor(y)) - 1; row <= static_cast<int>(std::floor(y)) + 1; ++row)
    {
        const auto px = image.getPixelAt(x, row);
        best = std::min(best, std::max({std::abs(px.getRed() - colour.getRed()),
                                        std::abs(px.getGreen() - colour.getGreen()),
                                        std::abs(px.getBlue() - colour.getBlue())}));
    }
    return best;
}

int largestDifference(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue())});
}

// The bounding box of the pixels in an area that pass a test.
template <typename Test>
juce::Rectangle<int> inkBounds(const juce::Image& image, juce::Rectangle<int> area, Test&& test)
{
    juce::Rectangle<int> ink;
    bool any = false;
    for(int y = area.getY(); y < area.getBottom(); ++y)
        for(int x = area.getX(); x < area.getRight(); ++x)
            if(test(image.getPixelAt(x, y)))
            {
                const juce::Rectangle<int> dot(x, y, 1, 1);
                ink = any ? ink.getUnion(dot) : dot;
                any = true;
            }
    return ink;
}

TEST_P(EditorRender, MeterMarksBodyReadoutsNamesAndChevronsAreDrawnWhereAndAsTheyShouldBe)
{
    // Input left: peak -11 dB (segments 1 to 16 lit, the peak line inside unlit segment 17), RMS -30 dB.
    p.inputPeakDb[0] = -11.0f;
    p.inputRmsDb[0] = -30.0f;
    Access::tick(*editor);
    const auto image = drovenmark_test::snapshot(*editor);
    const float x = std::round(32 * s), y = std::round(165 * s), w = std::round(14 * s),
                h = std::round(550 * s);
    const float pitch = h / 30.0f;

    // RMS marker: white at 72 % over the meter's backing, on the overhang left of the body; a one-pixel line
    // at a fractional height covers its best row at least half.
    const float rmsY = y + h - 0.3125f * h;
    const int overhangX = static_cast<int>(x) - 1;
    const auto underMarker = image.getPixelAt(overhangX, static_cast<int>(rmsY) + 6);
    const auto expectedMarker = underMarker.interpolatedWith(juce::Colours::white, 0.72f);
    EXPECT_LE(closestInRows(image, overhangX, rmsY, expectedMarker),
              largestDifference(underMarker, expectedMarker) / 2 + 4)
        << "RMS marker over " << underMarker.toDisplayString(false);

    // Peak line: (255, 158, 72) across the body.
    const float peakY = y + h - (0.5f + 0.5f / 12.0f) * h;
    const int centreX = static_cast<int>(x + w / 2.0f);
    const auto underLine = image.getPixelAt(centreX, static_cast<int>(peakY) - 5);
    const juce::Colour peakColour(255, 158, 72);
    EXPECT_LE(closestInRows(image, centreX, peakY, peakColour),
              largestDifference(underLine, peakColour) / 3 + 4)
        << "peak line over " << underLine.toDisplayString(false);

    // Meter body: the grey gradient from 184 at the top to 112 at the bottom under the 22 % black of unlit
    // segments (segment 25 of input left, and segments 1, 15 and 30 of the silent output left).
    for(const auto& [meterX, segment] : {std::pair<float, int>(32, 25), {932, 1}, {932, 15}, {932, 30}})
    {
        const auto c = segmentCentre(s, meterX, segment);
        const float grey = 0.78f * (184.0f - 72.0f * (static_cast<float>(c.y) + 0.5f - y) / h);
        const auto px = image.getPixelAt(c.x, c.y);
        EXPECT_NEAR(px.getRed(), grey, 3)
            << meterX << " segment " << segment << ": " << px.toDisplayString(false);
        EXPECT_NEAR(px.getGreen(), grey, 3) << meterX << " segment " << segment;
        EXPECT_NEAR(px.getBlue(), grey, 3) << meterX << " segment " << segment;
    }
    EXPECT_GT(pitch, 18.0f);

    // Readouts: the text in Roboto at 15 units, centred in its box.
    const auto roboto = juce::Typeface::createSystemTypefaceFor(BinaryData::RobotoRegular_ttf,
                                                                BinaryData::RobotoRegular_ttfSize);
    const auto font = juce::Font(roboto).withHeight(15.0f * s);
    for(const auto& [boxX, first] : {std::pair<float, int>(16, 0), {918, 2}})
    {
        const auto text = drovenmark::meter_display::readoutText(
            std::max(Access::peakDb(*editor, first), Access::peakDb(*editor, first + 1)));
        const auto box = design(s, boxX, 730, 66, 34);
        const auto ink = inkBounds(image, box,
                                   [](juce::Colour c) {
                                       return std::min({c.getRed(), c.getGreen(), c.getBlue()}) > 150;
                                   });
        SCOPED_TRACE(text + " in " + box.toString() + ", ink " + ink.toString());
        EXPECT_NEAR(ink.getWidth(), font.getStringWidthFloat(text), 2.5f + s);
        EXPECT_NEAR(ink.getHeight(), 0.711f * 15.0f * s / 1.1719f, 1.5f) << "digit height";
        EXPECT_NEAR(ink.toFloat().getCentreX(), box.toFloat().getCentreX(), 1.5f);
        EXPECT_NEAR(ink.toFloat().getCentreY(), box.toFloat().getCentreY(), 2.0f);
    }

    // Profile names centred in their boxes, each with its chevron under it.
    auto accentish = [](juce::Colour c) { return near(c, drovenmark::accentOrange, 40); };
    for(const float boxX : {182.0f, 656.0f})
    {
        const auto box = design(s, boxX, 526, 156, 78);
        const float a = std::max(4.0f, 6.0f * s), depth = std::max(3.0f, 5.0f * s);
        const int cx = box.getX() + box.getWidth() / 2;
        const float base = static_cast<float>(box.getBottom()) - std::max(2.0f, 4.0f * s);
        const int chevronTop = static_cast<int>(std::floor(base - depth)) - 1;
        const auto name = inkBounds(image, box.withBottom(chevronTop), accentish);
        SCOPED_TRACE(juce::String(boxX) + ": name ink " + name.toString());
        EXPECT_GT(name.getWidth(), 40.0f * s);
        EXPECT_NEAR(name.toFloat().getCentreX(), box.toFloat().getCentreX(), 5.0f)
            << "the glyphs' own margins";
        EXPECT_NEAR(name.toFloat().getCentreY(), box.toFloat().getCentreY(), 6.0f * s);

        const juce::Rectangle<int> chevronArea(cx - static_cast<int>(a) - 2, chevronTop,
                                               2 * static_cast<int>(a) + 5,
                                               static_cast<int>(base) + 2 - chevronTop);
        const auto chevron = inkBounds(image, chevronArea, accentish);
        SCOPED_TRACE("chevron ink " + chevron.toString() + " in " + chevronArea.toString());
        EXPECT_GE(chevron.getWidth(), static_cast<int>(1.5f * a));
        EXPECT_NEAR(chevron.toFloat().getCentreX(), static_cast<float>(cx), 1.5f);
        EXPECT_FALSE(accentish(image.getPixelAt(cx, static_cast<int>(base - depth))))
            << "the inside of the V";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EditorRender, ::testing::Values(1000, 1500),
                         [](const auto& info) { return std::to_string(info.param) + "wide"; });

// A click on the overlay at a design-space point of a 1500 by 1200 window (s = 1.5).
struct OverlayClick
{
    float x, y;
    const char* opens; // null: nothing opens
};

TEST(AboutOverlay, ClicksOpenTheLinkOfTheirRowAndAlwaysHide)
{
    drovenmark::AboutOverlay overlay;
    overlay.setAssets({}, nullptr);
    overlay.setBounds(0, 0, 1500, 1200);
    std::vector<juce::String> opened;
    overlay.openLink = [&](const juce::URL& url) { opened.push_back(url.toString(false)); };

    const OverlayClick clicks[] = {
        {210, 355, "https://velmora.example/"},
        {492, 388, "https://social.example/@velmorasound"},
        {300, 430, "mailto:support@velmora.example"},
        {207, 480, "https://velmora.example/drovenmark"},
        {494, 355, nullptr}, // right of the 287-unit row on a link line
        {300, 340, nullptr}, // a text line that is no link
        {700, 600, nullptr}, // inside the panel
        {50, 50, nullptr},   // outside the panel
        {775, 300, nullptr}, // the close box, which also lies over nothing else
    };
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    for(const auto& c : clicks)
    {
        SCOPED_TRACE(juce::String(c.x) + ", " + juce::String(c.y));
        opened.clear();
        overlay.setVisible(true);
        const juce::Point<float> at(std::floor(c.x * 1.5f), std::floor(c.y * 1.5f));
        const auto now = juce::Time::getCurrentTime();
        overlay.mouseDown(juce::MouseEvent(source, at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &overlay, &overlay,
                                           now, at, now, 1, false));
        EXPECT_FALSE(overlay.isVisible());
        if(c.opens == nullptr)
            EXPECT_TRUE(opened.empty());
        else
            EXPECT_EQ(opened, std::vector<juce::String>{c.opens});
    }
}

TEST(AboutOverlay, RowsCloseBoxAndTextScaleWithTheWindow)
{
    drovenmark::AboutOverlay overlay;
    overlay.setBounds(0, 0, 1500, 1200);
    EXPECT_EQ(overlay.scaledRect(771, 292, 801, 322), juce::Rectangle<int>(1157, 438, 45, 45));
    EXPECT_EQ(overlay.getFont(18.0f).getHeight(), 27.0f);
    overlay.setBounds(0, 0, 1500, 800);
    EXPECT_EQ(overlay.scaledRect(206, 353, 493, 371), juce::Rectangle<int>(456, 353, 287, 18));

    // Each link line shows its target, and every target lies under the reserved ".example" domain.
    const auto lines = juce::StringArray::fromLines(drovenmark::AboutOverlay::text);
    ASSERT_GE(lines.size(), 14);
    for(int n : {4, 11, 12})
        EXPECT_TRUE(lines[n].isEmpty()) << n;
    const int linkLines[] = {2, 3, 6, 9};
    for(int i = 0; i < 4; ++i)
    {
        const auto& link = drovenmark::AboutOverlay::links[static_cast<size_t>(i)];
        EXPECT_EQ(link.top, 317.0f + 18.0f * static_cast<float>(linkLines[i]));
        const juce::String target(link.target);
        EXPECT_TRUE(target.contains(lines[linkLines[i]])) << target;
        const auto host = target.startsWith("mailto:") ? target.fromFirstOccurrenceOf("@", false, false)
                                                       : juce::URL(target).getDomain();
        EXPECT_TRUE(host.endsWith(".example")) << target;
    }
}

TEST(AboutOverlay, TextStaysLeftOfThePanelArtwork)
{
    // The panel's artwork (knob and wordmark) starts about 380 units into the 635-unit panel.
    const auto typeface = juce::Typeface::createSystemTypefaceFor(BinaryData::RobotoRegular_ttf,
                                                                  BinaryData::RobotoRegular_ttfSize);
    const auto font = juce::Font(typeface).withHeight(18.0f);
    for(const auto& line : juce::StringArray::fromLines(drovenmark::AboutOverlay::text))
        EXPECT_LE(font.getStringWidthFloat(line), 350.0f) << line;
}
} // namespace
