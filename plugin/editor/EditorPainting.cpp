// What the editor paints itself: background, meters, dB readouts, profile names; and the meter timer.
#include "MeterDisplay.h"
#include "PluginEditor.h"

#include <algorithm>
#include <iterator>

namespace
{
namespace md = drovenmark::meter_display;

// Design-space rectangles (x, y, width, height).
struct Box
{
    // Rectangles in the 1000 by 800 design space; mapBox on the editor's space() turns each one
    // into component pixels.
    float x, y, w, h;
};
constexpr Box backgroundBox{0, 0, 1000, 800};
// Meters 0 and 1 form the left pair and 2 and 3 the right; timerCallback fills meterPeakDb and
// meterRmsDb in this order (input channels, then output), and faceOfRegion pairs them the same
// way.
constexpr Box meterBoxes[4] = {
    {32, 165, 14, 550}, {52, 165, 14, 550}, {932, 165, 14, 550}, {952, 165, 14, 550}};
// The readouts sit under the meters, which end at y 715, and inside the same timerRepaintBoxes
// column as their pair.
constexpr Box inputReadoutBox{16, 730, 66, 34};
constexpr Box outputReadoutBox{918, 730, 66, 34};
constexpr Box pedalANameBox{182, 526, 156, 78};
constexpr Box pedalBNameBox{656, 526, 156, 78};
// What changes between timer ticks: the two meter columns with their readouts, and both pedals' names.
constexpr Box timerRepaintBoxes[3] = {{16, 158, 66, 610}, {918, 158, 66, 610}, {120, 518, 760, 230}};

constexpr int meterSegments = 30;
constexpr float readoutTextHeight = 15.0f;
// getProfileNameFont shrinks a name from the largest height by 1 until it fits the width share of
// its box, stopping at the smallest height.
constexpr float nameMaxHeight = 50.0f;
constexpr float nameMinHeight = 18.0f;
constexpr float nameWidthShare = 0.95f;

const juce::Colour plainPanel = juce::Colour::fromRGB(24, 23, 22);
const juce::Colour meterOutline = juce::Colour::fromRGB(96, 96, 96);
const juce::Colour meterBodyTop = juce::Colour::fromRGB(184, 184, 184);
const juce::Colour meterBodyBottom = juce::Colour::fromRGB(112, 112, 112);
const juce::Colour peakLine = juce::Colour::fromRGB(255, 158, 72);
const juce::Colour readoutOutline = juce::Colour::fromRGB(112, 112, 112).withAlpha(0.72f);

// Lit segment i (1 at the bottom, 30 at the top): from (209, 72, 18) to (221, 110, 18).
juce::Colour litSegmentColour(int i)
{
    // Integer division keeps the steps whole: i = 16 gives green 72 + 600 / 30 = 92 and red 185 +
    // 92 / 3 = 215.
    const int green = 72 + 40 * (i - 1) / meterSegments;
    return juce::Colour::fromRGB(static_cast<juce::uint8>(185 + green / 3), static_cast<juce::uint8>(green),
                                 18);
}
} // namespace

// Renders the background once at physical pixel size so paint only copies it. paint calls this
// when its context's scale differs from the stored one or the image is missing; resized and
// handAssetsToControls call it with the stored scale.
void DrovenmarkAudioProcessorEditor::makeScaledBackground(float pixelScale)
{
    const auto d = space();
    // A 1000 by 800 editor at scale 2 gives a 2000 by 1600 image.
    const int w = juce::roundToInt(static_cast<float>(getWidth()) * pixelScale);
    const int h = juce::roundToInt(static_cast<float>(getHeight()) * pixelScale);
    scaledBackgroundPixelScale = pixelScale;
    if(w <= 0 || h <= 0)
    {
        scaledBackground = {};
        return;
    }
    // The RGB image has no alpha and is not cleared, so the black fill below must cover every
    // pixel first.
    scaledBackground = juce::Image(juce::Image::RGB, w, h, false);
    juce::Graphics g(scaledBackground);
    g.addTransform(juce::AffineTransform::scale(pixelScale));
    g.fillAll(juce::Colours::black);
    if(backgroundImage.isValid())
        g.drawImage(backgroundImage,
                    d.mapBox(backgroundBox.x, backgroundBox.y, backgroundBox.w, backgroundBox.h).toFloat(),
                    juce::RectanglePlacement::stretchToFit);
    else
        g.fillAll(plainPanel);
}

// The meters and readouts draw only the held values the timer last set.
void DrovenmarkAudioProcessorEditor::paint(juce::Graphics& g)
{
    const auto d = space();
    // A context that draws at another pixel scale (a high-density screen) gets its own copy once.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if(pixelScale != scaledBackgroundPixelScale || !scaledBackground.isValid())
        makeScaledBackground(pixelScale);
    // At scale 1 the image maps pixel for pixel and is copied unscaled; otherwise drawing it into
    // the local bounds undoes the context's scale.
    if(pixelScale == 1.0f)
        g.drawImageAt(scaledBackground, 0, 0);
    else
        g.drawImage(scaledBackground, getLocalBounds().toFloat());

    for(int i = 0; i < 4; ++i)
    {
        const auto& m = meterBoxes[i];
        drawVerticalMeter(g, d.mapBox(m.x, m.y, m.w, m.h), meterPeakDb[i], meterRmsDb[i]);
    }
    const auto& in = inputReadoutBox;
    const auto& out = outputReadoutBox;
    drawDbReadout(g, d.mapBox(in.x, in.y, in.w, in.h), meterPeakDb[0], meterPeakDb[1]);
    drawDbReadout(g, d.mapBox(out.x, out.y, out.w, out.h), meterPeakDb[2], meterPeakDb[3]);

    const auto& a = pedalANameBox;
    const auto& b = pedalBNameBox;
    drawProfileName(g, "pedalAProfile", d.mapBox(a.x, a.y, a.w, a.h));
    drawProfileName(g, "pedalBProfile", d.mapBox(b.x, b.y, b.w, b.h));
}

void DrovenmarkAudioProcessorEditor::drawVerticalMeter(juce::Graphics& g, juce::Rectangle<int> area,
                                                       float peakDb, float rmsDb)
{
    if(area.getWidth() <= 0 || area.getHeight() <= 0)
        return;
    const float s = uiScale;
    const float x = static_cast<float>(area.getX());
    const float y = static_cast<float>(area.getY());
    const float w = static_cast<float>(area.getWidth());
    const float h = static_cast<float>(area.getHeight());

    g.setColour(juce::Colours::black.withAlpha(0.78f));
    g.fillRoundedRectangle(x - 3.0f, y - 3.0f, w + 6.0f, h + 6.0f, 3.0f);
    g.setColour(meterOutline);
    g.drawRoundedRectangle(x - 2.5f, y - 2.5f, w + 5.0f, h + 5.0f, 3.0f, 1.0f);

    const float centreX = static_cast<float>(area.getX() + area.getWidth() / 2);
    g.setGradientFill(juce::ColourGradient(meterBodyTop, centreX, y, meterBodyBottom, centreX, y + h, false));
    g.fillRect(area);

    const float peak = md::levelToHeight(peakDb);
    // For a 550-pixel area at uiScale 1 the pitch is 18.33 and the gap 1.35, so each segment is
    // 16.98 tall with half a gap above and below it.
    const float pitch = h / static_cast<float>(meterSegments);
    const float gap = juce::jmax(1.0f, 1.35f * s);
    const float segmentHeight = juce::jmax(1.0f, pitch - gap);
    for(int i = 1; i <= meterSegments; ++i)
    {
        const juce::Rectangle<float> segment(x, y + h - static_cast<float>(i) * pitch + gap / 2.0f, w,
                                             segmentHeight);
        // The tolerance keeps a peak that lands exactly on a step lit despite rounding: -12 dB
        // gives height 0.5 and lights segments 1 to 15.
        if(peak + 0.0001f >= static_cast<float>(i) / static_cast<float>(meterSegments))
        {
            g.setColour(litSegmentColour(i));
            g.fillRoundedRectangle(segment, 0.8f);
        }
        else
        {
            g.setColour(juce::Colours::black.withAlpha(0.22f));
            g.fillRect(segment);
        }
    }

    const float rmsY = y + h - md::levelToHeight(rmsDb) * h;
    // The overhang is 2 × uiScale cut to whole pixels, at least 1: uiScale 0.75 gives 1, and
    // uiScale 1.3 gives 2.
    const float overhang = juce::jmax(1.0f, static_cast<float>(static_cast<int>(2.0f * s)));
    g.setColour(juce::Colours::white.withAlpha(0.72f));
    g.drawLine(x - overhang, rmsY, x + w + overhang, rmsY, juce::jmax(1.0f, s));

    // A peak at or below -60 dB has height 0 and draws no line.
    if(peak > 0.0f)
    {
        const float peakY = y + h - peak * h;
        g.setColour(peakLine);
        g.drawLine(x, peakY, x + w, peakY, juce::jmax(1.0f, 1.4f * s));
    }
}

// The backing is inset by uiScale sideways and by 4 × uiScale vertically, so 66 by 34 becomes 64
// by 26 at scale 1, while the text is fitted to the whole area.
void DrovenmarkAudioProcessorEditor::drawDbReadout(juce::Graphics& g, juce::Rectangle<int> area, float dbA,
                                                   float dbB) const
{
    const float s = uiScale;
    const auto box = area.toFloat().reduced(s, 4.0f * s);
    g.setColour(juce::Colours::black.withAlpha(0.68f));
    g.fillRoundedRectangle(box, 4.0f * s);
    g.setColour(readoutOutline);
    g.drawRoundedRectangle(box, 4.0f * s, juce::jmax(1.0f, s));

    g.setColour(juce::Colours::white.withAlpha(0.94f));
    g.setFont(getFont(robotoTypeface, readoutTextHeight));
    g.drawFittedText(md::readoutText(juce::jmax(dbA, dbB)), area, juce::Justification::centred, 1, 0.0f);
}

void DrovenmarkAudioProcessorEditor::drawProfileName(juce::Graphics& g, const char* parameterId,
                                                     juce::Rectangle<int> area) const
{
    const auto name = DrovenmarkAudioProcessor::getProfileNames()[getProfileIndex(parameterId)];
    g.setColour(drovenmark::accentOrange);
    g.setFont(getProfileNameFont(name, area.getWidth()));
    g.drawFittedText(name, area, juce::Justification::centred, 1, 0.0f);

    const float s = uiScale;
    // The chevron sits under the name. At uiScale 1 its point is 4 pixels above the box's bottom
    // and its arms reach 6 pixels to each side and 5 up; the jmax floors keep it visible when the
    // editor is small.
    const float cx = static_cast<float>(area.getX() + area.getWidth() / 2);
    const float base = static_cast<float>(area.getBottom()) - juce::jmax(2.0f, 4.0f * s);
    const float halfWidth = juce::jmax(4.0f, 6.0f * s);
    const float depth = juce::jmax(3.0f, 5.0f * s);
    juce::Path chevron;
    chevron.startNewSubPath(cx - halfWidth, base - depth);
    chevron.lineTo(cx, base);
    chevron.lineTo(cx + halfWidth, base - depth);
    g.strokePath(chevron, juce::PathStrokeType(juce::jmax(1.0f, 1.5f * s), juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));
}

// The width limit is in pixels (148.2 for a 156-pixel box), and the font height already includes
// uiScale. The check follows the shrink, so the loop stops at height 18 even if the name is still
// too wide.
juce::Font DrovenmarkAudioProcessorEditor::getProfileNameFont(const juce::String& name, int width) const
{
    const float maxWidth = nameWidthShare * static_cast<float>(width);
    float height = nameMaxHeight;
    auto font = getFont(bloodHoundTypeface, height);
    while(font.getStringWidthFloat(name) > maxWidth)
    {
        height -= 1.0f;
        font = getFont(bloodHoundTypeface, height);
        if(height <= nameMinHeight)
            break;
    }
    return font;
}

juce::Font DrovenmarkAudioProcessorEditor::getFont(juce::Typeface::Ptr typeface, float height) const
{
    return drovenmark::fontOf(typeface, height * uiScale);
}

void DrovenmarkAudioProcessorEditor::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    // The tick length is clamped to 0.25 s, so after a one-second stall the RMS falls at most 10
    // dB in this tick.
    const auto seconds = static_cast<float>(md::tickSeconds(lastTimerMs, now));
    lastTimerMs = now;

    // Exchanging with -60 dB takes the peak stored since the previous tick and resets the slot, so
    // each tick sees only newer peaks; the RMS values below are only read.
    std::atomic<float>* const peaks[4] = {&audioProcessor.inputPeakDb[0], &audioProcessor.inputPeakDb[1],
                                          &audioProcessor.outputPeakDb[0], &audioProcessor.outputPeakDb[1]};
    const std::atomic<float>* const rms[4] = {&audioProcessor.inputRmsDb[0], &audioProcessor.inputRmsDb[1],
                                              &audioProcessor.outputRmsDb[0], &audioProcessor.outputRmsDb[1]};
    for(int i = 0; i < 4; ++i)
        meterPeakDb[i] =
            md::nextPeak(meterPeakDb[i], peaks[i]->exchange(md::floorDb, std::memory_order_relaxed));
    for(int i = 0; i < 4; ++i)
        meterRmsDb[i] = md::nextRms(meterRmsDb[i], rms[i]->load(std::memory_order_relaxed), seconds);

    repaintChangedRegions();
}

bool DrovenmarkAudioProcessorEditor::RegionFace::operator==(const RegionFace& other) const
{
    return std::equal(std::begin(values), std::end(values), std::begin(other.values)) && text == other.text;
}

// The face uses meter heights, not dB, so level changes with the same height and text cause no
// repaint: -70 dB and -65 dB both give height 0 and the text -60dB.
DrovenmarkAudioProcessorEditor::RegionFace DrovenmarkAudioProcessorEditor::faceOfRegion(int region) const
{
    RegionFace face;
    // The names region compares only the two profile indices; its text stays empty.
    if(region == 2)
    {
        face.values[0] = static_cast<float>(getProfileIndex("pedalAProfile"));
        face.values[1] = static_cast<float>(getProfileIndex("pedalBProfile"));
        return face;
    }
    // The left region shows meters 0 and 1 with their readout, the right one meters 2 and 3.
    const int first = 2 * region;
    for(int i = 0; i < 2; ++i)
    {
        face.values[2 * i] = md::levelToHeight(meterPeakDb[first + i]);
        face.values[2 * i + 1] = md::levelToHeight(meterRmsDb[first + i]);
    }
    face.text = md::readoutText(juce::jmax(meterPeakDb[first], meterPeakDb[first + 1]));
    return face;
}

// The new face is stored when the repaint is requested, so the next tick compares against what was
// last asked to be drawn.
void DrovenmarkAudioProcessorEditor::repaintChangedRegions()
{
    const auto d = space();
    for(int region = 0; region < 3; ++region)
    {
        auto face = faceOfRegion(region);
        if(face == paintedFaces[region])
            continue;
        paintedFaces[region] = std::move(face);
        const auto& r = timerRepaintBoxes[region];
        repaint(d.mapBox(r.x, r.y, r.w, r.h));
    }
}

// A missing peer counts as shown; otherwise the component passes only with a visible chain of
// parents, a viewable window and a peer that is not minimised.
bool DrovenmarkAudioProcessorEditor::isShownToUser() const
{
    for(const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if(!c->isVisible())
            return false;
    if(!viewability.isViewable())
        return false;
    const auto* peer = getPeer();
    return peer == nullptr || !peer->isMinimised();
}

void DrovenmarkAudioProcessorEditor::showingChanged()
{
    const auto* peer = getPeer();
    viewability.watch(peer != nullptr ? peer->getNativeHandle() : nullptr);
    hostKeyboard.windowChanged();
    runLoopKeeper.windowChanged(peer != nullptr);
    // The timer runs only while the editor is shown; when it starts again, the meters are first
    // caught up for the time it was stopped.
    if(!isShownToUser())
    {
        stopTimer();
        return;
    }
    if(isTimerRunning())
        return;
    catchUpMeters();
    startTimerHz(md::timerHz);
}

void DrovenmarkAudioProcessorEditor::catchUpMeters()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double seconds = juce::jmax(0.0, (now - lastTimerMs) / 1000.0);
    lastTimerMs = now;
    const int missedTicks = static_cast<int>(seconds * md::timerHz);

    // Peaks stored while the timer was stopped are dropped, so an old transient does not flash
    // when the meters return.
    dropUntakenPeaks();
    const std::atomic<float>* const rms[4] = {&audioProcessor.inputRmsDb[0], &audioProcessor.inputRmsDb[1],
                                              &audioProcessor.outputRmsDb[0], &audioProcessor.outputRmsDb[1]};
    for(int i = 0; i < 4; ++i)
    {
        meterPeakDb[i] = md::fallenPeak(meterPeakDb[i], missedTicks);
        meterRmsDb[i] =
            md::nextRms(meterRmsDb[i], rms[i]->load(std::memory_order_relaxed), static_cast<float>(seconds));
    }
    repaintChangedRegions();
}

void DrovenmarkAudioProcessorEditor::dropUntakenPeaks()
{
    for(auto* peaks : {&audioProcessor.inputPeakDb, &audioProcessor.outputPeakDb})
        for(auto& peak : *peaks)
            peak.exchange(md::floorDb, std::memory_order_relaxed);
}
