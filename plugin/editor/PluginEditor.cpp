// The editor window: construction, layout, profile stepping, teardown.
#include "PluginEditor.h"

#include "MeterDisplay.h"

namespace
{
// The design size matches the background box the painting code fills; every layout rectangle is
// given in these units.
constexpr int designWidth = 1000;
constexpr int designHeight = 800;
// This is 1000 / 800. The resize limits below keep the same ratio and allow 0.75 to 2 times the
// design size.
constexpr double aspectRatio = 1.25;
constexpr int minimumWidth = 750, minimumHeight = 600;
constexpr int maximumWidth = 2000, maximumHeight = 1600;
// Frame counts of the strip images handed to the film-strip look and to the toggle buttons.
constexpr int knobStripFrames = 101;
constexpr int toggleStripFrames = 2;
// Pixels of drag for the full range on the three small top knobs; the other knobs keep JUCE's
// default.
constexpr int topKnobDragSensitivity = 180;

// The knobs' sweep: 270 degrees from lower left over the top to lower right.
const float rotaryStart = juce::MathConstants<float>::pi * 1.25f;
const float rotaryEnd = juce::MathConstants<float>::pi * 2.75f;

// A plug-in leaves the keyboard to its host: no part of the editor takes focus, by a click or otherwise, so
// the host's shortcuts keep working and key presses go on to the host.
void leaveKeyboardToHost(juce::Component& component)
{
    // This reaches only the children present when it runs, so the constructor calls it after every
    // child has been added.
    component.setWantsKeyboardFocus(false);
    component.setMouseClickGrabsKeyboardFocus(false);
    for(auto* child : component.getChildren())
        leaveKeyboardToHost(*child);
}
} // namespace

// The constructor loads assets and hands them to the controls before sizing. It then configures
// the children and fills the profile lists before attaching them. Last, it leaves the keyboard to
// the host, seeds the painted faces and starts the meter timer.
DrovenmarkAudioProcessorEditor::DrovenmarkAudioProcessorEditor(DrovenmarkAudioProcessor& processor)
    : juce::AudioProcessorEditor(&processor), audioProcessor(processor)
{
    setOpaque(true);
    loadImages();
    loadFonts();
    handAssetsToControls();

    setSize(designWidth, designHeight);
    setResizable(true, true);
    if(auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio(aspectRatio);
    setResizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);

    for(auto* knob : {&toneSlider, &midSlider, &shapeSlider})
    {
        configureTopKnob(*knob);
        addAndMakeVisible(*knob);
    }
    for(auto* knob :
        {&inputSlider, &gateThresholdSlider, &tightSlider, &outputSlider, &pedalAMixSlider, &pedalBMixSlider})
    {
        configureSlider(*knob);
        addAndMakeVisible(*knob);
    }

    // Text and tick are transparent, so only the strip image shows.
    for(auto* toggle : {&pedalAFootswitch, &pedalBFootswitch, &pedalALight, &pedalBLight})
    {
        toggle->setButtonText({});
        toggle->setClickingTogglesState(true);
        toggle->setColour(juce::ToggleButton::tickColourId, juce::Colours::transparentBlack);
        toggle->setColour(juce::ToggleButton::textColourId, juce::Colours::transparentBlack);
        addAndMakeVisible(*toggle);
    }
    // Clicks on a light reach whatever lies beneath it.
    pedalALight.setInterceptsMouseClicks(false, false);
    pedalBLight.setInterceptsMouseClicks(false, false);

    for(auto* button :
        {&pedalAPrevButton, &pedalANextButton, &pedalBPrevButton, &pedalBNextButton, &infoButton})
        addAndMakeVisible(*button);

    // Item IDs start at 1 because JUCE's ComboBox reserves 0 for no selection. The lists must be
    // filled before the attachments below select the current item.
    const auto names = DrovenmarkAudioProcessor::getProfileNames();
    for(int i = 0; i < names.size(); ++i)
    {
        pedalAProfileBox.addItem(names[i], i + 1);
        pedalBProfileBox.addItem(names[i], i + 1);
    }
    configureComboBox(pedalAProfileBox);
    configureComboBox(pedalBProfileBox);
    addAndMakeVisible(pedalAProfileBox);
    addAndMakeVisible(pedalBProfileBox);

    pedalAPrevButton.onClick = [this] { stepChoice("pedalAProfile", -1); };
    pedalANextButton.onClick = [this] { stepChoice("pedalAProfile", +1); };
    pedalBPrevButton.onClick = [this] { stepChoice("pedalBProfile", -1); };
    pedalBNextButton.onClick = [this] { stepChoice("pedalBProfile", +1); };
    // Toggles the overlay; toFront(false) raises it over the controls without taking keyboard
    // focus.
    infoButton.onClick = [this]
    {
        aboutOverlay.setVisible(!aboutOverlay.isVisible());
        if(aboutOverlay.isVisible())
            aboutOverlay.toFront(false);
    };

    aboutOverlay.setVisible(false);
    aboutOverlay.setBounds(getLocalBounds());
    addChildComponent(aboutOverlay);

    // Each ID must name a parameter in the processor's state.
    auto& apvts = audioProcessor.apvts;
    toneAttachment = std::make_unique<SliderAttachment>(apvts, "tone", toneSlider);
    midAttachment = std::make_unique<SliderAttachment>(apvts, "mid", midSlider);
    shapeAttachment = std::make_unique<SliderAttachment>(apvts, "shape", shapeSlider);
    inputAttachment = std::make_unique<SliderAttachment>(apvts, "input", inputSlider);
    pedalAMixAttachment = std::make_unique<SliderAttachment>(apvts, "pedalAMix", pedalAMixSlider);
    pedalBMixAttachment = std::make_unique<SliderAttachment>(apvts, "pedalBMix", pedalBMixSlider);
    gateThresholdAttachment = std::make_unique<SliderAttachment>(apvts, "gateThreshold", gateThresholdSlider);
    tightAttachment = std::make_unique<SliderAttachment>(apvts, "tight", tightSlider);
    outputAttachment = std::make_unique<SliderAttachment>(apvts, "output", outputSlider);
    pedalAFootswitchAttachment = std::make_unique<ButtonAttachment>(apvts, "pedalABypass", pedalAFootswitch);
    pedalBFootswitchAttachment = std::make_unique<ButtonAttachment>(apvts, "pedalBBypass", pedalBFootswitch);
    pedalALightAttachment = std::make_unique<ButtonAttachment>(apvts, "pedalABypass", pedalALight);
    pedalBLightAttachment = std::make_unique<ButtonAttachment>(apvts, "pedalBBypass", pedalBLight);
    pedalAProfileAttachment = std::make_unique<ComboBoxAttachment>(apvts, "pedalAProfile", pedalAProfileBox);
    pedalBProfileAttachment = std::make_unique<ComboBoxAttachment>(apvts, "pedalBProfile", pedalBProfileBox);

    leaveKeyboardToHost(*this);
    // Seeding the faces with the current state means the first tick repaints only the regions that
    // have changed since then.
    for(int region = 0; region < 3; ++region)
        paintedFaces[region] = faceOfRegion(region);

    // Peaks stored before the editor opened are dropped, and the tick clock starts now, so the
    // first tick measures only its own interval.
    dropUntakenPeaks();
    lastTimerMs = juce::Time::getMillisecondCounterHiRes();
    startTimerHz(drovenmark::meter_display::timerHz);
}

DrovenmarkAudioProcessorEditor::~DrovenmarkAudioProcessorEditor()
{
    // The timer stops before any member goes away. The custom looks are detached from the sliders
    // and boxes that use them, so none of them points at a look-and-feel member while the members
    // are destroyed.
    stopTimer();
    for(auto* slider : {&toneSlider, &midSlider, &shapeSlider, &inputSlider, &gateThresholdSlider,
                        &tightSlider, &outputSlider, &pedalAMixSlider, &pedalBMixSlider})
        slider->setLookAndFeel(nullptr);
    pedalAProfileBox.setLookAndFeel(nullptr);
    pedalBProfileBox.setLookAndFeel(nullptr);
}

// Stores the fitted scale and offsets, places every child from its design rectangle, resizes the
// overlay and rebuilds the background at the last pixel scale paint saw.
void DrovenmarkAudioProcessorEditor::resized()
{
    const auto fit = drovenmark::DesignSpace::fit(getWidth(), getHeight());
    uiScale = fit.scale;
    uiOffsetX = fit.offsetX;
    uiOffsetY = fit.offsetY;

    struct Placement
    {
        juce::Component& child;
        float x, y, w, h; // design space
    };
    // Each entry is x, y, w, h in design units; the loop converts them to edges for scaledRect.
    const Placement layout[] = {
        {toneSlider, 369, 67, 56, 56},
        {midSlider, 472, 67, 56, 56},
        {shapeSlider, 568, 67, 56, 56},
        {inputSlider, 166, 174, 128, 128},
        {gateThresholdSlider, 344, 174, 128, 128},
        {tightSlider, 534, 174, 128, 128},
        {outputSlider, 708, 175, 128, 128},
        {pedalAMixSlider, 198, 388, 128, 128},
        {pedalBMixSlider, 672, 384, 128, 128},
        {pedalAPrevButton, 118, 546, 67, 29},
        {pedalANextButton, 334, 546, 68, 29},
        {pedalBPrevButton, 592, 546, 67, 29},
        {pedalBNextButton, 808, 546, 68, 29},
        {pedalAFootswitch, 230, 643, 66, 71},
        {pedalBFootswitch, 703, 643, 66, 71},
        {pedalALight, 411.55f, 420.45f, 96.9f, 93.1f},
        {pedalBLight, 492.55f, 420.45f, 96.9f, 93.1f},
        {infoButton, 144, 150, 32, 32},
        {pedalAProfileBox, 192, 534, 136, 70},
        {pedalBProfileBox, 666, 534, 136, 70},
    };
    for(const auto& p : layout)
        p.child.setBounds(scaledRect(p.x, p.y, p.x + p.w, p.y + p.h));

    aboutOverlay.setBounds(getLocalBounds());
    if(aboutOverlay.isVisible())
        aboutOverlay.toFront(false);

    // paint rebuilds the background again if its context uses a different pixel scale.
    makeScaledBackground(scaledBackgroundPixelScale);
}

juce::Rectangle<int> DrovenmarkAudioProcessorEditor::scaledRect(float left, float top, float right,
                                                                float bottom) const
{
    return space().map(left, top, right, bottom);
}

void DrovenmarkAudioProcessorEditor::configureTopKnob(juce::Slider& slider)
{
    configureRotary(slider);
    slider.setMouseDragSensitivity(topKnobDragSensitivity);
    slider.setLookAndFeel(&outlineKnobLookAndFeel);
}

void DrovenmarkAudioProcessorEditor::configureSlider(juce::Slider& slider)
{
    configureRotary(slider);
    slider.setLookAndFeel(&filmStripLookAndFeel);
}

void DrovenmarkAudioProcessorEditor::configureRotary(juce::Slider& slider)
{
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    // stopAtEnd is true, so a drag halts at the ends of the sweep instead of wrapping.
    slider.setRotaryParameters(rotaryStart, rotaryEnd, true);
}

void DrovenmarkAudioProcessorEditor::handAssetsToControls()
{
    filmStripLookAndFeel.setImage(knobStripImage, knobStripFrames);
    pedalAFootswitch.setStrip(footswitchStripImage, toggleStripFrames);
    pedalBFootswitch.setStrip(footswitchStripImage, toggleStripFrames);
    pedalALight.setStrip(lightStripImage, toggleStripFrames);
    pedalBLight.setStrip(lightStripImage, toggleStripFrames);
    configureArrowButton(pedalAPrevButton, leftArrowImage, leftArrowHoverImage, leftArrowDownImage);
    configureArrowButton(pedalANextButton, rightArrowImage, rightArrowHoverImage, rightArrowDownImage);
    configureArrowButton(pedalBPrevButton, leftArrowImage, leftArrowHoverImage, leftArrowDownImage);
    configureArrowButton(pedalBNextButton, rightArrowImage, rightArrowHoverImage, rightArrowDownImage);
    configureArrowButton(infoButton, infoImage, infoImage, infoDownImage);
    aboutOverlay.setAssets(aboutImage, robotoTypeface);
    // The background image may only now be loaded, so the cached background is rebuilt with the
    // stored scale.
    makeScaledBackground(scaledBackgroundPixelScale);
}

void DrovenmarkAudioProcessorEditor::configureArrowButton(juce::ImageButton& button,
                                                          const juce::Image& normal, const juce::Image& over,
                                                          const juce::Image& down)
{
    const auto transparent = juce::Colours::transparentBlack;
    // Hover and down images fall back to the normal one when they are not loaded; the images are
    // rescaled with the button and keep their proportions.
    button.setImages(false, true, true, normal, 1.0f, transparent, over.isValid() ? over : normal, 1.0f,
                     transparent, down.isValid() ? down : normal, 1.0f, transparent, 0.0f);
}

// Background and text are transparent because the editor paints the profile name itself in a box
// close to the combo box's; only the arrow and the popup list show.
void DrovenmarkAudioProcessorEditor::configureComboBox(juce::ComboBox& box)
{
    box.setLookAndFeel(&profileComboLookAndFeel);
    box.setJustificationType(juce::Justification::centred);
    box.setTextWhenNothingSelected({});
    box.setScrollWheelEnabled(false);
    box.setColour(juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    box.setColour(juce::ComboBox::textColourId, juce::Colours::transparentBlack);
    box.setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    box.setColour(juce::ComboBox::buttonColourId, juce::Colours::transparentBlack);
    box.setColour(juce::ComboBox::arrowColourId, drovenmark::accentOrange.withAlpha(0.75f));
    box.setColour(juce::PopupMenu::backgroundColourId, juce::Colours::white);
    box.setColour(juce::PopupMenu::textColourId, juce::Colours::black);
    box.setColour(juce::PopupMenu::highlightedBackgroundColourId, drovenmark::profileListHighlight);
    box.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
}

// Turns the normalised value into an index, steps it with wrap-around and writes it back as one
// host gesture. With 5 profiles, value 0.75 gives index 3, and +1 gives 4 (value 1.0); -1 from
// index 0 gives (0 - 1 + 5) % 5 = 4.
void DrovenmarkAudioProcessorEditor::stepChoice(const char* parameterId, int delta)
{
    auto* parameter = audioProcessor.apvts.getParameter(parameterId);
    if(parameter == nullptr)
        return;
    const int n = DrovenmarkAudioProcessor::getProfileNames().size();
    const int current = drovenmark::roundHalfAway(parameter->getValue() * static_cast<float>(n - 1));
    const int next = (current + delta + n) % n;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(static_cast<float>(next) / static_cast<float>(n - 1));
    parameter->endChangeGesture();
    // The whole editor repaints, so the painted name changes at once instead of on the next meter
    // tick.
    repaint();
}

// Reads the parameter's raw value as a profile index, rounds it and clamps it to the list; an
// unknown ID gives 0.
int DrovenmarkAudioProcessorEditor::getProfileIndex(const char* parameterId) const
{
    const auto* raw = audioProcessor.apvts.getRawParameterValue(parameterId);
    if(raw == nullptr)
        return 0;
    const int n = DrovenmarkAudioProcessor::getProfileNames().size();
    return juce::jlimit(0, n - 1, drovenmark::roundHalfAway(raw->load(std::memory_order_relaxed)));
}
