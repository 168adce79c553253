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

// The number of pixels of two pictures of one size that differ by more than `tolerance` on some channel.
inline int countChanged(const juce::Image& a, const juce::Image& b, int tolerance)
{
    if(a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    int count = 0;
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    for(int y = 0; y < a.getHeight(); ++y)
        for(int x = 0; x < a.getWidth(); ++x)
            count += near(da.getPixelColour(x, y), db.getPixelColour(x, y), tolerance) ? 0 : 1;
    return count;
}
} // namespace drovenmark_test
