#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>

// Colour checks on rendered or grabbed pictures of the editor.
namespace drovenmark_test
{
// Whether two colours match within `tolerance` on each of red, green and blue.
inline bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// The number of pixels in an area whose colour is within `tolerance` of `colour` on each channel.
inline int countNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    area = area.getIntersection(image.getBounds());
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for(int y = area.getY(); y < area.getBottom(); ++y)
        for(int x = area.getX(); x < area.getRight(); ++x)
            count += near(data.getPixelColour(x, y), colour, tolerance) ? 1 : 0;
    return count;
}
} // namespace drovenmark_test
