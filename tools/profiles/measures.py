"""The loudness and gain written into each profile's metadata.

loudness: the RMS level in dBFS of the model's output for the reference phrase
(`signals.reference()`, 8 s of synthetic guitar DI peaking at -5.3 dBFS), after
the model has settled on silence, as a prewarmed model in the engine has.

gain: how hard the voicing drives, measured on the model as level compression.
The reference phrase is played once as is and once 24 dB quieter; gain is
1 - (difference of the two output loudnesses) / 24, clamped to [0, 1]. A clean,
linear model scores 0; one whose output level no longer follows its input
(a saturated fuzz) approaches 1.
"""

import numpy as np

import network
import signals

GAIN_STEP_DB = 24.0


def output_loudness(net, x):
    y = network.run_prewarmed(net, x)
    return 10.0 * np.log10(np.mean(y.astype(np.float64) ** 2))


def loudness(net):
    return float(output_loudness(net, signals.reference()))


def gain(net):
    x = signals.reference()
    loud = output_loudness(net, x)
    quiet = output_loudness(net, x * 10 ** (-GAIN_STEP_DB / 20))
    return float(min(1.0, max(0.0, 1.0 - (loud - quiet) / GAIN_STEP_DB)))
