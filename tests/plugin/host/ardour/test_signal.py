"""The stereo input of the Ardour renders: plucked-string notes, a different line on each channel."""
import numpy as np

LEAD_SILENCE_SECONDS = 0.5  # Ardour ramps the gain in when the transport starts, and fades regions in
TAIL_SILENCE_SECONDS = 0.3  # and out; the signal keeps clear of both.


def _pluck(t, frequency, decay):
    """A string-like tone: harmonics that decay faster the higher they are, with a sharp attack."""
    tone = np.zeros_like(t)
    for harmonic in range(1, 9):
        tone += np.sin(2 * np.pi * frequency * harmonic * t) * np.exp(-decay * harmonic * t) / harmonic
    return tone * np.minimum(1.0, t * 2000.0)


def _line(length, rate, notes):
    out = np.zeros(length)
    t = np.arange(length) / rate
    for start, midi_notes, amplitude in notes:
        first = int(round(start * rate))
        for note in midi_notes:
            frequency = 440.0 * 2 ** ((note - 69) / 12)
            out[first:] += amplitude * _pluck(t[first:] - t[first], frequency, 2.5)
    return out


def make(length, rate):
    """Frames by channels (float32) of the given length at the given rate: silence, notes, silence."""
    lead = LEAD_SILENCE_SECONDS
    left = _line(length, rate, [(lead, [40], 0.3), (lead + 0.25, [40], 0.3), (lead + 0.5, [43], 0.3),
                                (lead + 0.8, [45], 0.3), (lead + 1.1, [47], 0.25)])
    right = _line(length, rate, [(lead + 0.1, [52, 56, 59], 0.15), (lead + 0.7, [57, 61, 64], 0.15),
                                 (lead + 1.2, [64], 0.2)])
    signal = np.stack([left, right], axis=1)
    signal[:int(lead * rate)] = 0.0
    signal[length - int(TAIL_SILENCE_SECONDS * rate):] = 0.0
    return signal.astype(np.float32)
