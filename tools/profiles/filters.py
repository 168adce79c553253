"""Linear filters of the target chains and of the synthesiser.

Biquads follow the usual audio-cookbook designs. They are applied as FIR
filters: the impulse response of the recursion is computed once and truncated
where its tail has died away, then convolved by FFT. This keeps whole-signal
filtering fast in numpy and gives the same result as the recursion up to a
truncation error far below single precision.
"""

import math

import numpy as np

FS = 48000.0
IR_LENGTH = 16384


def _biquad(b0, b1, b2, a0, a1, a2):
    return (np.array([b0, b1, b2]) / a0, np.array([1.0, a1 / a0, a2 / a0]))


def lowpass(fc, q=0.7071):
    w = 2 * math.pi * fc / FS
    al = math.sin(w) / (2 * q)
    c = math.cos(w)
    return _biquad((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al)


def highpass(fc, q=0.7071):
    w = 2 * math.pi * fc / FS
    al = math.sin(w) / (2 * q)
    c = math.cos(w)
    return _biquad((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al)


def bandpass(fc, q):
    """Constant 0 dB peak gain band-pass."""
    w = 2 * math.pi * fc / FS
    al = math.sin(w) / (2 * q)
    c = math.cos(w)
    return _biquad(al, 0.0, -al, 1 + al, -2 * c, 1 - al)


def peaking(fc, gain_db, q):
    a = 10 ** (gain_db / 40)
    w = 2 * math.pi * fc / FS
    al = math.sin(w) / (2 * q)
    c = math.cos(w)
    return _biquad(1 + al * a, -2 * c, 1 - al * a, 1 + al / a, -2 * c, 1 - al / a)


def lowshelf(fc, gain_db, q=0.7071):
    a = 10 ** (gain_db / 40)
    w = 2 * math.pi * fc / FS
    al = math.sin(w) / (2 * q)
    c = math.cos(w)
    sa = 2 * math.sqrt(a) * al
    return _biquad(a * ((a + 1) - (a - 1) * c + sa), 2 * a * ((a - 1) - (a + 1) * c),
                   a * ((a + 1) - (a - 1) * c - sa), (a + 1) + (a - 1) * c + sa,
                   -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - sa)


def highshelf(fc, gain_db, q=0.7071):
    a = 10 ** (gain_db / 40)
    w = 2 * math.pi * fc / FS
    al = math.sin(w) / (2 * q)
    c = math.cos(w)
    sa = 2 * math.sqrt(a) * al
    return _biquad(a * ((a + 1) + (a - 1) * c + sa), -2 * a * ((a - 1) + (a + 1) * c),
                   a * ((a + 1) + (a - 1) * c - sa), (a + 1) - (a - 1) * c + sa,
                   2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - sa)


def onepole_lowpass(fc):
    p = math.exp(-2 * math.pi * fc / FS)
    return (np.array([1 - p, 0.0, 0.0]), np.array([1.0, -p, 0.0]))


def onepole_highpass(fc):
    """First-order high-pass, a coupling capacitor or DC blocker."""
    p = math.exp(-2 * math.pi * fc / FS)
    g = (1 + p) / 2
    return (np.array([g, -g, 0.0]), np.array([1.0, -p, 0.0]))


def impulse_response(sections, length=IR_LENGTH):
    """Impulse response of a cascade of second-order sections."""
    key = (tuple(tuple(float(v) for v in np.concatenate(s)) for s in sections), length)
    if key not in _IR_CACHE:
        _IR_CACHE[key] = _impulse_response(sections, length)
    return _IR_CACHE[key]


_IR_CACHE = {}


def _impulse_response(sections, length):
    # The cascade's frequency response sampled on a grid four times longer than the
    # kept response; its inverse transform is the impulse response, time-aliased only
    # by the part beyond the grid, which the tail check below bounds.
    size = 4 * length
    z = np.exp(-1j * np.pi * np.arange(size // 2 + 1) / (size // 2))
    response = np.ones(size // 2 + 1, dtype=complex)
    for b, a in sections:
        response *= np.polyval(b[::-1], z) / np.polyval(a[::-1], z)
    h = np.fft.irfft(response, size)
    if np.sum(h[length - 1024:] ** 2) > 1e-16 * np.sum(h ** 2):
        raise ValueError("filter rings longer than the impulse-response length")
    return h[:length]


def apply(sections, x):
    """Filters x (1-D float64) by the cascade, causally, from zero state."""
    if not sections:
        return x.copy()
    h = impulse_response(sections)
    n = len(x) + len(h) - 1
    size = 1 << (n - 1).bit_length()
    y = np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)
    return y[: len(x)]
