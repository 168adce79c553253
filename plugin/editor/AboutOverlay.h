#pragma once

#include "DesignSpace.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace drovenmark
{
/**
 * The about page laid over the whole editor: darkens the window, shows the credits panel with fourteen text
 * lines, the version and a close glyph; a click on one of the four link rows opens its link, and any click
 * hides the overlay. Lays itself out in the 1000 by 800 design space from its own size.
 * Trap: the link rows are 287 units wide, narrower than the text rows; a click right of a row only hides.
 */
class AboutOverlay : public juce::Component
{
public:
    struct Link
    {
        float top;          // design-space top of the 287 by 18 hit row
        const char* target; // what opens when the row is clicked
    };

    // The four link rows in the order they are tested, on text lines 2, 3, 6 and 9.
    static const std::array<Link, 4> links;
    // The fourteen lines of the panel, one per line break.
    static const char* const text;

    AboutOverlay();
    ~AboutOverlay() override;

    // The panel picture and the text typeface (either may be missing); the overlay then takes every click.
    void setAssets(juce::Image panel, juce::Typeface::Ptr typeface);

    juce::Rectangle<int> scaledRect(float left, float top, float right, float bottom) const;
    juce::Font getFont(float height) const;

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;

    // Opens a link; the default goes to the system's browser. Tests replace it.
    std::function<void(const juce::URL&)> openLink;

private:
    DesignSpace space() const { return DesignSpace::fit(getWidth(), getHeight()); }

    juce::Image panelImage;
    juce::Typeface::Ptr textTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutOverlay)
};
} // namespace drovenmark
