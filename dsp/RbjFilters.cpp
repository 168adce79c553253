/*
 * Designs and runs the filters declared in the header. The high-pass derives cookbook coefficients
 * from rate, frequency and Q; its block methods run on local copies, clear a non-finite state,
 * then write the copies back. The single-precision biquad divides five raw coefficients by a0.
 */
#include "RbjFilters.h"

#include <algorithm>

void RBJHighPass::setParams(double sampleRate, double frequency, double q)
{
    if(sampleRate <= 0.0)
        return;
    // Clamped to 1 Hz below and 0.45 of the rate above: at 48000 Hz a request for 30000 Hz becomes
    // 21600, so w0 stays under 0.9π.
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
    // A local copy keeps the state in registers: the stores into the buffer could otherwise alias it.
    RBJHighPass f = *this;
    double* x = buffer.data();
    for(int i = 0; i < n; ++i)
        x[i] = f.processSample(x[i]);
    f.recoverIfNonFinite();
    *this = f;
}

void RBJHighPass::processPair(RBJHighPass& first, double* a, RBJHighPass& second, double* b, int n)
{
    RBJHighPass f = first;
    RBJHighPass g = second;
    for(int i = 0; i < n; ++i)
    {
        a[i] = f.processSample(a[i]);
        b[i] = g.processSample(b[i]);
    }
    f.recoverIfNonFinite();
    g.recoverIfNonFinite();
    first = f;
    second = g;
}

void RBJBiquad::setCoefficients(const std::array<float, 6>& c)
{
    const float inv = c[3] != 0.0f ? 1.0f / c[3] : 1.0f;
    b0 = c[0] * inv;
    b1 = c[1] * inv;
    b2 = c[2] * inv;
    a1 = c[4] * inv;
    a2 = c[5] * inv;
}
