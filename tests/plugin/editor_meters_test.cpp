// The meters' level law, the timer's ballistics on the real processor's meter values, the readout texts and
// the fitting of the profile names.
#include "editor/MeterDisplay.h"
#include "support/EditorHarness.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
namespace md = drovenmark::meter_display;
using Access = EditorTestAccess;

TEST(MeterDisplay, LevelLawSpendsTheUpperHalfOnTwelveDecibels)
{
    struct
    {
        float db, height;
    } const cases[] = {{-100.0f, 0.0f}, {-60.0f, 0.0f}, {-48.0f, 0.125f}, {-36.0f, 0.25f},
                       {-12.0f, 0.5f},  {-6.0f, 0.75f}, {0.0f, 1.0f},     {6.0f, 1.0f}};
    for(const auto& c : cases)
        EXPECT_FLOAT_EQ(md::levelToHeight(c.db), c.height) << c.db << " dB";
}

TEST(MeterDisplay, ReadoutTexts)
{
    struct
    {
        float db;
        const char* text;
    } const cases[] = {{-60.0f, "-60dB"},    {-59.96f, "-60dB"}, {-59.95f, "-60dB"}, {-59.9f, "-59.9dB"},
                       {-12.34f, "-12.3dB"}, {-6.0f, "-6.0dB"},  {0.0f, "0.0dB"},    {2.5f, "2.5dB"}};
    for(const auto& c : cases)
        EXPECT_EQ(md::readoutText(c.db), c.text) << c.db;
}

TEST(MeterDisplay, TickLengthIsNeverNegativeAndCappedAtAQuarterSecond)
{
    EXPECT_DOUBLE_EQ(md::tickSeconds(1000.0, 1041.0), 0.041);
    EXPECT_DOUBLE_EQ(md::tickSeconds(1000.0, 900.0), 0.0);
    EXPECT_DOUBLE_EQ(md::tickSeconds(0.0, 3600000.0), 0.25);
}

class EditorMeters : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.reset(dynamic_cast<DrovenmarkAudioProcessorEditor*>(p.createEditor()));
        ASSERT_NE(editor, nullptr);
    }

    // One timer tick that measures `seconds` since the previous one.
    void tickAfter(double seconds)
    {
        Access::setLastTickMs(*editor, juce::Time::getMillisecondCounterHiRes() - seconds * 1000.0);
        Access::tick(*editor);
    }

    DrovenmarkAudioProcessor p;
    std::unique_ptr<DrovenmarkAudioProcessorEditor> editor;
};

TEST_F(EditorMeters, PeaksAreTakenByExchangeAndFallByATickStepTowardsTheFloor)
{
    // Held -10, then a tick with -11 shows -11.8 (the fall goes past the new peak), then -11 again.
    const float sequence[][2] = {{-10.0f, -10.0f}, {-11.0f, -11.8f}, {-11.0f, -11.0f}, {-60.0f, -12.8f}};
    for(const auto& [peak, shown] : sequence)
    {
        p.inputPeakDb[0] = peak;
        tickAfter(1.0); // the peak's fall does not depend on the tick length
        EXPECT_FLOAT_EQ(Access::peakDb(*editor, 0), shown) << "peak " << peak;
        EXPECT_EQ(p.inputPeakDb[0].load(), -60.0f) << "the tick resets the processor's peak";
    }
    for(int tick = 0; tick < 40; ++tick) // 72 dB of fall from -12.8
        tickAfter(0.04);
    EXPECT_EQ(Access::peakDb(*editor, 0), -60.0f) << "the fall stops at the floor";

    // Each meter reads its own processor value: input left and right, output left and right.
    p.inputPeakDb[0] = -1.0f;
    p.inputPeakDb[1] = -2.0f;
    p.outputPeakDb[0] = -3.0f;
    p.outputPeakDb[1] = -4.0f;
    tickAfter(0.04);
    for(int i = 0; i < 4; ++i)
        EXPECT_EQ(Access::peakDb(*editor, i), -1.0f - static_cast<float>(i));
    EXPECT_EQ(p.outputPeakDb[1].load(), -60.0f);
}

TEST_F(EditorMeters, ANewEditorStartsFromThePresentNotFromPeaksRaisedBeforeIt)
{
    // A host that deletes its editor on close: the audio thread keeps raising the peaks with no editor to
    // take them, and the next editor opens minutes later.
    editor.reset();
    p.inputPeakDb[0] = -2.0f;
    p.inputPeakDb[1] = -3.0f;
    p.outputPeakDb[0] = -1.0f;
    p.outputPeakDb[1] = -4.0f;
    p.inputRmsDb[0] = -20.0f;
    editor.reset(dynamic_cast<DrovenmarkAudioProcessorEditor*>(p.createEditor()));
    ASSERT_NE(editor, nullptr);
    for(int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(p.inputPeakDb[i].load(), -60.0f) << "the old peaks are taken and dropped";
        EXPECT_EQ(p.outputPeakDb[i].load(), -60.0f);
    }

    p.inputPeakDb[1] = -30.0f; // the first block since the editor opened
    tickAfter(0.04);
    const float shown[4] = {-60.0f, -30.0f, -60.0f, -60.0f};
    for(int i = 0; i < 4; ++i)
        EXPECT_EQ(Access::peakDb(*editor, i), shown[i]) << "meter " << i;
    EXPECT_EQ(Access::rmsDb(*editor, 0), -20.0f) << "the RMS is the present value anyway";
}

TEST_F(EditorMeters, RmsRisesAtOnceAndFallsFortyDecibelsPerSecond)
{
    p.outputRmsDb[1] = -10.0f;
    tickAfter(0.04);
    EXPECT_EQ(Access::rmsDb(*editor, 3), -10.0f);
    EXPECT_EQ(p.outputRmsDb[1].load(), -10.0f) << "the RMS value is only read";

    p.outputRmsDb[1] = -30.0f;
    tickAfter(0.1);
    const float afterTenth = Access::rmsDb(*editor, 3);
    EXPECT_LT(afterTenth, -13.99f);
    EXPECT_GT(afterTenth, -14.5f) << "about 4 dB in 0.1 s";

    // A long pause counts as 0.25 s: 10 dB per tick, settling on the current value.
    tickAfter(30.0);
    EXPECT_FLOAT_EQ(Access::rmsDb(*editor, 3), afterTenth - 10.0f);
    tickAfter(30.0);
    EXPECT_EQ(Access::rmsDb(*editor, 3), -30.0f);
    tickAfter(30.0);
    EXPECT_EQ(Access::rmsDb(*editor, 3), -30.0f);

    // A clock that went backwards gives no fall at all.
    p.outputRmsDb[1] = -50.0f;
    Access::setLastTickMs(*editor, juce::Time::getMillisecondCounterHiRes() + 5000.0);
    Access::tick(*editor);
    EXPECT_EQ(Access::rmsDb(*editor, 3), -30.0f);
}

TEST_F(EditorMeters, ProfileNamesShrinkInUnitStepsDownToEighteen)
{
    for(const auto size : {juce::Point<int>(1000, 800), juce::Point<int>(1500, 1200)})
    {
        editor->setSize(size.x, size.y);
        const float s = Access::uiScale(*editor);
        const int width = juce::roundToInt(156.0f * s);
        auto names = DrovenmarkAudioProcessor::getProfileNames();
        names.add("WRATHWRATHWRATHWRATH");
        for(const auto& name : names)
        {
            const auto font = Access::profileNameFont(*editor, name, width);
            const float height = font.getHeight() / s;
            const float limit = 0.95f * static_cast<float>(width);
            EXPECT_NEAR(height, std::round(height), 1e-3) << name;
            EXPECT_GE(height, 18.0f - 1e-3f) << name;
            EXPECT_LE(height, 50.0f + 1e-3f) << name;
            if(height > 18.5f)
            {
                EXPECT_LE(font.getStringWidthFloat(name), limit) << name << " fits at " << height;
            }
            if(height < 49.5f)
            {
                EXPECT_GT(font.withHeight((height + 1.0f) * s).getStringWidthFloat(name), limit)
                    << name << " is as large as fits";
            }
        }
        EXPECT_NEAR(Access::profileNameFont(*editor, "WRATHWRATHWRATHWRATH", width).getHeight() / s, 18.0f,
                    1e-3);
    }
}
} // namespace
