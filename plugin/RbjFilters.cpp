#include "RbjFilters.h"

#include <algorithm>

void RBJHighPass::setParams(double sampleRate, double frequency, double q)
{
    // A non-positive rate returns at once and keeps the old coefficients.
    if(sampleRate <= 0.0)
        return;
    // The cutoff is clamped to between 1 Hz and 0.45 of the rate, so w0 stays below pi. At 48 kHz
    // a 30 kHz request becomes 21.6 kHz.
    const double f = frequency < 1.0 ? 1.0 : std::min(frequency, 0.45 * sampleRate);
    const double w0 = 6.283185307179586 * f / sampleRate;
    const double cosW0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    b0 = (1.0 + cosW0) / 2.0 / a0;
    b2 = b0;
    b1 = -(1.0 + cosW0) / a0;
    a1 = -2.0 * cosW0 / a0;
    a2 = (1.0 - alpha) / a0;
}

void RBJHighPass::process(std::vector<double>& buffer, int n)
{
    for(int i = 0; i < n; ++i)
    {
        const double x = buffer[static_cast<size_t>(i)];
        const double y = (b0 * x + b1 * x1) + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        buffer[static_cast<size_t>(i)] = y;
    }
    // The history is checked once per block, so a non-finite value clears it before the next call.
    if(!std::isfinite(x1) || !std::isfinite(x2) || !std::isfinite(y1) || !std::isfinite(y2))
        reset();
}

void RBJBiquad::setCoefficients(const std::array<float, 6>& c)
{
    // A zero a0 leaves the coefficients unscaled.
    const float inv = c[3] != 0.0f ? 1.0f / c[3] : 1.0f;
    b0 = c[0] * inv;
    b1 = c[1] * inv;
    b2 = c[2] * inv;
    a1 = c[4] * inv;
    a2 = c[5] * inv;
}
