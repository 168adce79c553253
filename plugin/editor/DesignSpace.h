#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace drovenmark
{
// Rounds a single-precision value to the nearest integer, halves away from zero (124.5 gives 125).
inline int roundHalfAway(float value)
{
    return static_cast<int>(std::round(value));
}

/**
 * The editor's 1000 by 800 design space fitted into a component: one uniform scale and the integer offsets
 * that centre the scaled design. Every editor position goes through map or mapBox.
 * Trap: products are single precision and rounded halves away from zero; the offsets use integer division
 * (201 / 2 is 100), so a design rectangle can land one pixel off a naive float computation.
 */
struct DesignSpace
{
    static constexpr float width = 1000.0f;
    static constexpr float height = 800.0f;

    float scale = 1.0f;
    int offsetX = 0;
    int offsetY = 0;

    // The fit of the design into a component of w by h pixels.
    static DesignSpace fit(int w, int h)
    {
        DesignSpace d;
        d.scale = std::min(static_cast<float>(w) / width, static_cast<float>(h) / height);
        d.offsetX = (w - roundHalfAway(width * d.scale)) / 2;
        d.offsetY = (h - roundHalfAway(height * d.scale)) / 2;
        return d;
    }

    // A design rectangle given by its corners; the size is the scaled difference of the corners.
    juce::Rectangle<int> map(float left, float top, float right, float bottom) const
    {
        return {offsetX + roundHalfAway(left * scale), offsetY + roundHalfAway(top * scale),
                roundHalfAway((right - left) * scale), roundHalfAway((bottom - top) * scale)};
    }

    // A design rectangle given as x, y, width, height, each component scaled on its own.
    juce::Rectangle<int> mapBox(float x, float y, float w, float h) const
    {
        return {offsetX + roundHalfAway(x * scale), offsetY + roundHalfAway(y * scale),
                roundHalfAway(w * scale), roundHalfAway(h * scale)};
    }
};
} // namespace drovenmark
