#pragma once

#include "editor/PluginEditor.h"
#include "support/PixelFacts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

// Reaches the editor's children and internals for tests and benchmarks.
struct EditorTestAccess
{
    using Editor = DrovenmarkAudioProcessorEditor;

    struct Child
    {
        std::string name;
        juce::Component* component;
    };

    // The twenty laid-out children, in layout order.
    static std::vector<Child> layoutChildren(Editor& e)
    {
        return {{"toneSlider", &e.toneSlider},
                {"midSlider", &e.midSlider},
                {"shapeSlider", &e.shapeSlider},
                {"inputSlider", &e.inputSlider},
                {"gateThresholdSlider", &e.gateThresholdSlider},
                {"tightSlider", &e.tightSlider},
                {"outputSlider", &e.outputSlider},
                {"pedalAMixSlider", &e.pedalAMixSlider},
                {"pedalBMixSlider", &e.pedalBMixSlider},
                {"pedalAPrevButton", &e.pedalAPrevButton},
                {"pedalANextButton", &e.pedalANextButton},
                {"pedalBPrevButton", &e.pedalBPrevButton},
                {"pedalBNextButton", &e.pedalBNextButton},
                {"pedalAFootswitch", &e.pedalAFootswitch},
                {"pedalBFootswitch", &e.pedalBFootswitch},
                {"pedalALight", &e.pedalALight},
                {"pedalBLight", &e.pedalBLight},
                {"infoButton", &e.infoButton},
                {"pedalAProfileBox", &e.pedalAProfileBox},
                {"pedalBProfileBox", &e.pedalBProfileBox}};
    }

    // The editor's own children, back to front, as the constructor adds them.
    static std::vector<juce::Component*> ownChildrenInZOrder(Editor& e)
    {
        return {&e.toneSlider,          &e.midSlider,        &e.shapeSlider,      &e.inputSlider,
                &e.gateThresholdSlider, &e.tightSlider,      &e.outputSlider,     &e.pedalAMixSlider,
                &e.pedalBMixSlider,     &e.pedalAFootswitch, &e.pedalBFootswitch, &e.pedalALight,
                &e.pedalBLight,         &e.pedalAPrevButton, &e.pedalANextButton, &e.pedalBPrevButton,
                &e.pedalBNextButton,    &e.infoButton,       &e.pedalAProfileBox, &e.pedalBProfileBox,
                &e.aboutOverlay};
    }

    static juce::ToggleButton& footswitch(Editor& e, int pedal)
    {
        return pedal == 0 ? e.pedalAFootswitch : e.pedalBFootswitch;
    }
    static juce::ToggleButton& light(Editor& e, int pedal)
    {
        return pedal == 0 ? e.pedalALight : e.pedalBLight;
    }
    static juce::ImageButton& arrow(Editor& e, int pedal, bool next)
    {
        if(pedal == 0)
            return next ? e.pedalANextButton : e.pedalAPrevButton;
        return next ? e.pedalBNextButton : e.pedalBPrevButton;
    }
    static juce::ImageButton& infoButton(Editor& e) { return e.infoButton; }
    static void configureArrowButton(Editor& e, juce::ImageButton& button, const juce::Image& normal,
                                     const juce::Image& over, const juce::Image& down)
    {
        e.configureArrowButton(button, normal, over, down);
    }
    static juce::ComboBox& profileBox(Editor& e, int pedal)
    {
        return pedal == 0 ? e.pedalAProfileBox : e.pedalBProfileBox;
    }
    // Each knob with the ID of the parameter it must be bound to.
    static std::vector<std::pair<std::string, juce::Slider*>> boundSliders(Editor& e)
    {
        return {{"tone", &e.toneSlider},
                {"mid", &e.midSlider},
                {"shape", &e.shapeSlider},
                {"input", &e.inputSlider},
                {"pedalAMix", &e.pedalAMixSlider},
                {"pedalBMix", &e.pedalBMixSlider},
                {"gateThreshold", &e.gateThresholdSlider},
                {"tight", &e.tightSlider},
                {"output", &e.outputSlider}};
    }
    static bool drawsWithOutlineLook(Editor& e, juce::Slider& s)
    {
        return &s.getLookAndFeel() == &e.outlineKnobLookAndFeel;
    }
    static bool drawsWithFilmStripLook(Editor& e, juce::Slider& s)
    {
        return &s.getLookAndFeel() == &e.filmStripLookAndFeel;
    }
    static bool drawsWithProfileLook(Editor& e, juce::ComboBox& b)
    {
        return &b.getLookAndFeel() == &e.profileComboLookAndFeel;
    }
    static drovenmark::AboutOverlay& overlay(Editor& e) { return e.aboutOverlay; }
    static juce::Point<int> inputSliderCentre(Editor& e) { return e.inputSlider.getBounds().getCentre(); }

    static float uiScale(const Editor& e) { return e.uiScale; }
    static int offsetX(const Editor& e) { return e.uiOffsetX; }
    static int offsetY(const Editor& e) { return e.uiOffsetY; }

    static void stepChoice(Editor& e, const char* id, int delta) { e.stepChoice(id, delta); }
    static int profileIndex(const Editor& e, const char* id) { return e.getProfileIndex(id); }
    static juce::Font profileNameFont(const Editor& e, const juce::String& name, int width)
    {
        return e.getProfileNameFont(name, width);
    }

    static void tick(Editor& e) { e.timerCallback(); }
    static bool timerRunning(const Editor& e) { return e.isTimerRunning(); }
    static int timerInterval(const Editor& e) { return e.getTimerInterval(); }
    static float peakDb(const Editor& e, int i) { return e.meterPeakDb[i]; }
    static float rmsDb(const Editor& e, int i) { return e.meterRmsDb[i]; }
    static void setLastTickMs(Editor& e, double ms) { e.lastTimerMs = ms; }

    static juce::Image loadImageAsset(const Editor& e, const juce::String& name)
    {
        return e.loadImageAsset(name);
    }
    static juce::Typeface::Ptr loadTypefaceAsset(const Editor& e, const juce::String& name)
    {
        return e.loadTypefaceAsset(name);
    }
    static const juce::Image& backgroundImage(const Editor& e) { return e.backgroundImage; }

    // Every image invalid and every typeface null, handed to the controls the way the constructor does.
    static void dropAllAssets(Editor& e)
    {
        for(auto* image :
            {&e.backgroundImage, &e.knobStripImage, &e.footswitchStripImage, &e.lightStripImage,
             &e.leftArrowImage, &e.leftArrowHoverImage, &e.leftArrowDownImage, &e.rightArrowImage,
             &e.rightArrowHoverImage, &e.rightArrowDownImage, &e.infoImage, &e.infoDownImage, &e.aboutImage})
            *image = {};
        e.robotoTypeface = e.michromaTypeface = e.bloodHoundTypeface = nullptr;
        e.handAssetsToControls();
        e.repaint();
    }
};

namespace drovenmark_test
{
/**
 * Records the areas a component asks to repaint. JUCE hands every repaint of a component (and of its
 * children) to the component's cached image before any window sees it, so this works without a display;
 * install it with `watch` on a visible component, which then owns it.
 */
struct RepaintLog : juce::CachedComponentImage
{
    std::vector<juce::Rectangle<int>> areas;
    bool everything = false;

    static RepaintLog& watch(juce::Component& c)
    {
        auto* log = new RepaintLog();
        c.setCachedComponentImage(log);
        return *log;
    }

    void clear()
    {
        areas.clear();
        everything = false;
    }

    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        everything = true;
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.push_back(area);
        return false;
    }
    void releaseResources() override {}
};

// A component's window as its peer keeps it: one picture, painted whole once, then only where the component
// asks to be repainted.
struct PaintedWindow
{
    explicit PaintedWindow(juce::Component& c)
        : component(c), image(juce::Image::RGB, c.getWidth(), c.getHeight(), true), log(RepaintLog::watch(c))
    {
        juce::Graphics g(image);
        component.paintEntireComponent(g, true);
    }

    // Paints the areas asked for since the last call; returns whether there were any.
    bool paintAsked()
    {
        juce::RectangleList<int> dirty;
        if(log.everything)
            dirty.add(component.getLocalBounds());
        for(const auto& area : log.areas)
            dirty.add(area);
        log.clear();
        if(dirty.isEmpty())
            return false;
        juce::Graphics g(image);
        g.reduceClipRegion(dirty);
        component.paintEntireComponent(g, true);
        return true;
    }

    juce::Component& component;
    juce::Image image;
    RepaintLog& log;
};

// The whole component painted afresh, as `PaintedWindow` paints it.
inline juce::Image paintWhole(juce::Component& c)
{
    juce::Image image(juce::Image::RGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}

// Runs the message loop until the condition holds or the time-out passes; returns the condition.
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while(!condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return condition();
}

// The whole component as a host would show it at scale 1.
inline juce::Image snapshot(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

} // namespace drovenmark_test
