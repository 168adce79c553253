"""Level-matched 1/6-octave spectra and the distance between two sounds.

Two sounds are compared on two materials, the reference phrase and the 20 s plucked
validation phrase, and their distance is the smaller of the two: a pair can sound
alike on one kind of playing and not the other.

A sound's spectrum is its Welch power spectrum (Hann windows of 16384 samples,
half overlapping) summed into 1/6-octave bands centred from 40 Hz up to 12 kHz,
in dB, with the mean over the bands subtracted, so that two sounds at different
levels compare by their shape alone. The distance of two sounds is the RMS over
the bands of the difference of their spectra, in dB. The trap: bands narrower
than the analysis resolution would be empty; at 40 Hz a 1/6-octave band is 4.6 Hz
wide, the analysis bins 2.9 Hz apart, so every band holds at least one bin.
"""

import numpy as np

import signals

FS = 48000
VALIDATION_SEED = 2002
VALIDATION_SECONDS = 20.0
WINDOW = 16384
LOWEST_BAND_HZ = 40.0
HIGHEST_BAND_HZ = 12000.0
BANDS_PER_OCTAVE = 6
BAND_COUNT = int(round(np.log2(HIGHEST_BAND_HZ / LOWEST_BAND_HZ) * BANDS_PER_OCTAVE)) + 1
CENTRES = LOWEST_BAND_HZ * 2.0 ** (np.arange(BAND_COUNT) / BANDS_PER_OCTAVE)


def power_spectrum(y):
    y = np.asarray(y, dtype=np.float64)
    window = np.hanning(WINDOW)
    hop = WINDOW // 2
    frames = [y[i:i + WINDOW] * window for i in range(0, len(y) - WINDOW + 1, hop)]
    return np.mean([np.abs(np.fft.rfft(frame)) ** 2 for frame in frames], axis=0)


def band_levels(y):
    """The level-matched 1/6-octave spectrum of y, in dB (one value per band)."""
    power = power_spectrum(y)
    freqs = np.fft.rfftfreq(WINDOW, 1.0 / FS)
    half = 2.0 ** (0.5 / BANDS_PER_OCTAVE)
    bands = np.array([np.sum(power[(freqs >= c / half) & (freqs < c * half)]) for c in CENTRES])
    levels = 10.0 * np.log10(bands + 1e-30)
    return levels - np.mean(levels)


def materials():
    """The inputs two sounds are compared on: the reference phrase and the validation phrase."""
    return [signals.reference(), signals.phrase(VALIDATION_SEED, VALIDATION_SECONDS)]


def sound_levels(outputs):
    """A sound's spectra on each material, from its outputs for `materials()`."""
    return [band_levels(y) for y in outputs]


def distance(levels_a, levels_b):
    """RMS difference in dB of two level-matched spectra."""
    return float(np.sqrt(np.mean((np.asarray(levels_a) - np.asarray(levels_b)) ** 2)))


def sound_distance(a, b):
    """The smaller distance of two sounds over the materials (`sound_levels` of each)."""
    return min(distance(x, y) for x, y in zip(a, b))


def distance_matrix(sounds):
    """Pairwise `sound_distance` of a list of `sound_levels`, as a square array."""
    n = len(sounds)
    d = np.zeros((n, n))
    for i in range(n):
        for j in range(i + 1, n):
            d[i, j] = d[j, i] = sound_distance(sounds[i], sounds[j])
    return d
