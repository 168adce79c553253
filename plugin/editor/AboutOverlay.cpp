// The about page: credits, links, version.
#include "AboutOverlay.h"

#include "EditorLooks.h"

namespace drovenmark
{
namespace
{
// Design-space geometry of the panel and its parts (x, y, width, height).
constexpr float panelBox[] = {176.0f, 282.0f, 635.0f, 358.0f};
// A click inside the close box skips the link test and only hides the overlay.
constexpr float versionBox[] = {746.0f, 610.0f, 55.0f, 10.0f};
constexpr float closeBox[] = {771.0f, 292.0f, 30.0f, 30.0f};
// Text line n sits at textTop + n * lineStep in design units. So a link top of 425 is line (425 -
// 317) / 18 = 6.
constexpr float textLeft = 206.0f;
constexpr float textRight = 782.0f;
constexpr float textTop = 317.0f;
constexpr float lineStep = 18.0f;
// Hit rows are 287 wide, while text rows span 206 to 782.
constexpr float linkRowWidth = 287.0f;

// These heights are in design units; getFont multiplies them by the current scale.
constexpr float textHeight = 18.0f;
constexpr float versionHeight = 20.0f;
constexpr float closeHeight = 22.0f;

// Warm white at alpha 180 of 255, used for the non-link lines.
const juce::Colour textColour = juce::Colour::fromRGBA(255, 245, 236, 180);

// Forwards the x, y, width, height array to DesignSpace::mapBox.
juce::Rectangle<int> mapBox(const DesignSpace& d, const float (&box)[4])
{
    return d.mapBox(box[0], box[1], box[2], box[3]);
}

// Lines that hold a web address or a mail address are links and take the accent colour.
bool isLinkLine(const juce::String& line)
{
    // The test is a substring check that ignores case, so any line with "http" or an '@' anywhere
    // takes the accent colour.
    return line.containsIgnoreCase("http") || line.containsChar('@');
}
} // namespace

// The rows are tested in this order, and the first one that contains the click opens its target
// and ends the search.
const std::array<AboutOverlay::Link, 4> AboutOverlay::links = {{
    {353.0f, "https://velmora.example/"},
    {371.0f, "https://social.example/@velmorasound"},
    {425.0f, "mailto:support@velmora.example"},
    {479.0f, "https://velmora.example/drovenmark"},
}};

// Lines 2, 3, 6 and 9 are the link lines under the four hit rows; lines 4, 11 and 12 stay empty.
const char* const AboutOverlay::text = "DROVENMARK 3.2 by Velmora Sound\n"
                                       "Dual neural drive. Find us online:\n"
                                       "https://velmora.example\n"
                                       "https://social.example/@velmorasound\n"
                                       "\n"
                                       "Questions and support:\n"
                                       "support@velmora.example\n"
                                       "Made with JUCE (GPLv3), Eigen (MPL 2.0)\n"
                                       "and nlohmann JSON (MIT). Profile notes:\n"
                                       "https://velmora.example/drovenmark\n"
                                       "Karmilla and Rampart One fonts: SIL OFL 1.1\n"
                                       "\n"
                                       "\n"
                                       "Roboto font: Apache 2.0\n";

// By default the URL opens in the system browser. Tests can swap openLink so that nothing
// launches.
AboutOverlay::AboutOverlay() : openLink([](const juce::URL& url) { url.launchInDefaultBrowser(); }) {}

AboutOverlay::~AboutOverlay() = default;

void AboutOverlay::setAssets(juce::Image panel, juce::Typeface::Ptr typeface)
{
    panelImage = std::move(panel);
    textTypeface = std::move(typeface);
    // The overlay and its children take mouse clicks, so clicks don't fall through to the editor
    // below.
    setInterceptsMouseClicks(true, true);
}

juce::Rectangle<int> AboutOverlay::scaledRect(float left, float top, float right, float bottom) const
{
    // The rectangle is mapped from its corners, so its size is the scaled difference of the
    // corners, not scaled sizes.
    return space().map(left, top, right, bottom);
}

juce::Font AboutOverlay::getFont(float height) const
{
    // At scale 0.5 a height of 18 becomes a 9-pixel font.
    return fontOf(textTypeface, height * space().scale);
}

void AboutOverlay::mouseDown(const juce::MouseEvent& event)
{
    const auto d = space();
    const auto p = event.getPosition();
    if(!mapBox(d, closeBox).contains(p))
    {
        for(const auto& link : links)
        {
            // The hit row is mapped from the current size on each click, so it follows resizes.
            if(d.mapBox(textLeft, link.top, linkRowWidth, lineStep).contains(p))
            {
                openLink(juce::URL(link.target));
                break;
            }
        }
    }
    // The overlay hides on any click: close box, link or empty area.
    setVisible(false);
}

void AboutOverlay::paint(juce::Graphics& g)
{
    const auto d = space();
    // The whole window is dimmed first. The panel then gets more black, and the image is drawn
    // over it.
    g.fillAll(juce::Colours::black.withAlpha(0.70f));

    const auto panel = mapBox(d, panelBox);
    g.setColour(juce::Colours::black.withAlpha(0.45f));
    g.fillRect(panel);
    if(panelImage.isValid())
    {
        g.setOpacity(1.0f); // images take the current colour's opacity
        g.drawImage(panelImage, panel.toFloat(), juce::RectanglePlacement::stretchToFit);
    }
    else
        g.fillRect(panel);

    // The step is kept at least 1 pixel, so rows never stack on top of each other at tiny sizes.
    const int step = juce::jmax(1, roundHalfAway(lineStep * d.scale));
    const int left = d.offsetX + roundHalfAway(textLeft * d.scale);
    const int top = d.offsetY + roundHalfAway(textTop * d.scale);
    // The width is the difference of the two rounded edges, as in DesignSpace::map. At scale 1 it
    // is 576.
    const int rowWidth = roundHalfAway(textRight * d.scale) - roundHalfAway(textLeft * d.scale);
    g.setFont(getFont(textHeight));
    const auto lines = juce::StringArray::fromLines(text);
    for(int n = 0; n < lines.size(); ++n)
    {
        // Empty lines draw nothing but still use their index, so the lines after them keep their
        // rows.
        if(lines[n].isEmpty())
            continue;
        g.setColour(isLinkLine(lines[n]) ? accentOrange : textColour);
        g.drawText(lines[n], juce::Rectangle<int>(left, top + n * step, rowWidth, step),
                   juce::Justification::topLeft, false);
    }

    g.setColour(accentOrange);
    g.setFont(getFont(versionHeight));
    // The version label is drawn in its own box with a larger font, apart from the text lines.
    g.drawText("3.2", mapBox(d, versionBox), juce::Justification::centredLeft, false);
    g.setFont(getFont(closeHeight));
    // The close glyph is centred in the same box that mouseDown tests first.
    g.drawText("X", mapBox(d, closeBox), juce::Justification::centred, false);
}
} // namespace drovenmark
