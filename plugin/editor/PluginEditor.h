#pragma once

#include "AboutOverlay.h"
#include "DesignSpace.h"
#include "EditorLooks.h"
#include "HostKeyboard.h"
#include "PluginProcessor.h"
#include "RunLoopKeeper.h"
#include "ShowingWatcher.h"
#include "WindowViewability.h"
#include "XErrorShield.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/**
 * The plug-in window: a 1000 by 800 design scaled uniformly into the window and centred, with nine knobs,
 * two footswitches and their lights, four profile step arrows, two invisible profile boxes and the info
 * button bound to the processor's parameters, four meters and two profile names painted by the editor, and
 * the about overlay. A 24 Hz timer takes the processor's meter values and repaints only the regions whose
 * picture changed; it stops while the editor is hidden, its window minimised or not viewable (the host
 * closed or minimised its window around it), and a new editor's meters start from the present. No part of the
 * editor takes the keyboard: the host keeps its shortcuts. The plug-in's own X errors never reach the host.
 * While it is in a host's window, JUCE's descriptors stay with the host's run loop when another editor goes.
 * Trap: the editor reads the processor only through the parameter tree and the meter atomics; it takes no
 * lock and never calls into the audio path. Members are destroyed in reverse order, so every attachment
 * goes before its control and every control before its look-and-feel.
 */
class DrovenmarkAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    using FilmStripLookAndFeel = drovenmark::FilmStripLookAndFeel;
    using OutlineKnobLookAndFeel = drovenmark::OutlineKnobLookAndFeel;
    using ImageToggleButton = drovenmark::ImageToggleButton;
    using ProfileComboLookAndFeel = drovenmark::ProfileComboLookAndFeel;
    using AboutOverlay = drovenmark::AboutOverlay;

    explicit DrovenmarkAudioProcessorEditor(DrovenmarkAudioProcessor& processor);
    ~DrovenmarkAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The first existing asset file among the four fallback folders: beside the executable, the bundle's
    // resource folder, and under the working directory (also inside the project folder); else an empty file.
    static juce::File findResourceFileIn(const juce::String& fileName, const juce::File& executable,
                                         const juce::File& workingDirectory);

private:
    friend struct EditorTestAccess;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    void timerCallback() override;

    // What one of the timer's repaint regions shows, to tell whether a tick changed its picture.
    struct RegionFace
    {
        float values[4] = {}; // the peak and RMS heights of its meters, or the two profile indices
        juce::String text;    // the readout text
        bool operator==(const RegionFace& other) const;
    };
    RegionFace faceOfRegion(int region) const;
    // Repaints each timer region whose picture differs from the one last asked for.
    void repaintChangedRegions();
    // Stops the timer while the editor is hidden, minimised or not viewable; restarts it, meters brought up
    // to date, when the editor shows again.
    void showingChanged();
    bool isShownToUser() const;
    // The meters as if the timer had run while the editor was hidden: the peaks the audio thread raised
    // meanwhile are dropped (they are old), the held peaks fall by the missed ticks, the RMS by the time.
    void catchUpMeters();
    // Drops the peaks the audio thread raised while no tick took them: before this editor, or while hidden.
    void dropUntakenPeaks();
    // Fills, then scales the background into, a copy of the window's size at the given pixel scale.
    void makeScaledBackground(float pixelScale);

    drovenmark::DesignSpace space() const { return {uiScale, uiOffsetX, uiOffsetY}; }
    juce::Rectangle<int> scaledRect(float left, float top, float right, float bottom) const;

    void configureTopKnob(juce::Slider& slider);
    void configureSlider(juce::Slider& slider);
    // Rotary drag, no text box, the 270-degree sweep: what both knob kinds share.
    void configureRotary(juce::Slider& slider);
    void configureArrowButton(juce::ImageButton& button, const juce::Image& normal, const juce::Image& over,
                              const juce::Image& down);
    void configureComboBox(juce::ComboBox& box);

    void stepChoice(const char* parameterId, int delta);
    int getProfileIndex(const char* parameterId) const;

    void drawVerticalMeter(juce::Graphics& g, juce::Rectangle<int> area, float peakDb, float rmsDb);
    void drawDbReadout(juce::Graphics& g, juce::Rectangle<int> area, float dbA, float dbB) const;
    void drawProfileName(juce::Graphics& g, const char* parameterId, juce::Rectangle<int> area) const;
    // The display font for a name: 50 units high, shrunk in 1-unit steps until it fits 0.95 of the width,
    // never below 18.
    juce::Font getProfileNameFont(const juce::String& name, int width) const;
    juce::Font getFont(juce::Typeface::Ptr typeface, float height) const;

    void loadImages();
    void loadFonts();
    // Hands the loaded images and fonts to the controls and the overlay that draw with them.
    void handAssetsToControls();
    juce::Image loadImageAsset(const juce::String& fileName) const;
    juce::Typeface::Ptr loadTypefaceAsset(const juce::String& fileName) const;
    juce::File findResourceFile(const juce::String& fileName) const;

    DrovenmarkAudioProcessor& audioProcessor;

    float uiScale = 1.0f;
    int uiOffsetX = 0;
    int uiOffsetY = 0;

    juce::Image backgroundImage;
    juce::Image knobStripImage;
    juce::Image footswitchStripImage;
    juce::Image lightStripImage;
    juce::Image leftArrowImage, leftArrowHoverImage, leftArrowDownImage;
    juce::Image rightArrowImage, rightArrowHoverImage, rightArrowDownImage;
    juce::Image infoImage, infoDownImage;
    juce::Image aboutImage;

    juce::Typeface::Ptr robotoTypeface, michromaTypeface, bloodHoundTypeface;

    FilmStripLookAndFeel filmStripLookAndFeel;
    OutlineKnobLookAndFeel outlineKnobLookAndFeel;
    ProfileComboLookAndFeel profileComboLookAndFeel;

    juce::Slider toneSlider, midSlider, shapeSlider, inputSlider, pedalAMixSlider, pedalBMixSlider,
        gateThresholdSlider, tightSlider, outputSlider;

    ImageToggleButton pedalAFootswitch, pedalBFootswitch, pedalALight, pedalBLight;

    juce::ImageButton pedalAPrevButton, pedalANextButton, pedalBPrevButton, pedalBNextButton, infoButton;

    juce::ComboBox pedalAProfileBox, pedalBProfileBox;

    AboutOverlay aboutOverlay;

    std::unique_ptr<SliderAttachment> inputAttachment, toneAttachment, midAttachment, shapeAttachment,
        pedalAMixAttachment, pedalBMixAttachment, gateThresholdAttachment, tightAttachment, outputAttachment;
    std::unique_ptr<ButtonAttachment> pedalAFootswitchAttachment, pedalBFootswitchAttachment,
        pedalALightAttachment, pedalBLightAttachment;
    std::unique_ptr<ComboBoxAttachment> pedalAProfileAttachment, pedalBProfileAttachment;

    // Displayed levels in dB: input left, input right, output left, output right.
    float meterPeakDb[4] = {-60.0f, -60.0f, -60.0f, -60.0f};
    float meterRmsDb[4] = {-60.0f, -60.0f, -60.0f, -60.0f};
    double lastTimerMs = 0.0;

    // The black fill and the background image scaled to the window once per size, so a paint copies it.
    juce::Image scaledBackground;
    float scaledBackgroundPixelScale = 1.0f;
    RegionFace paintedFaces[3];
    drovenmark::XErrorShield xErrorShield;
    drovenmark::WindowViewability viewability{[this] { showingChanged(); }};
    drovenmark::ShowingWatcher showingWatcher{*this, [this] { showingChanged(); }};
    drovenmark::HostKeyboard hostKeyboard{*this};
    drovenmark::RunLoopKeeper runLoopKeeper{audioProcessor.getVst3HostObjects()};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DrovenmarkAudioProcessorEditor)
};
