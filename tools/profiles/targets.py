"""The measures a profile must meet against its voicing, and the targets for them.

Every measure runs a model the way a prewarmed engine model runs: `run` maps a list
of 1-D float64 inputs to the model's outputs after RECEPTIVE_FIELD frames of
silence. The voicing sees the same inputs from rest.

- plucked ESR: error-to-signal ratio on the validation phrase (plucked playing
  that training never saw), the first receptive field left out;
- held ESR: the worse of the held-note validation set (sustained notes and chords
  that training never saw) at -12 and at -6 dBFS peak;
- tone ESR: the worst of steady 110 and 220 Hz sines at -12 and -6 dBFS peak;
- level error: the largest difference in dB between the model's and the voicing's
  output RMS for 110 and 220 Hz sines from -40 to 0 dBFS peak (the last half of a
  0.5 s tone);
- peak excess: the largest amount in dB by which the model's output peak exceeds
  the voicing's for those sines from -40 up to +12 dBFS peak;
- DC on silence: the model's output level on digital silence, in dBFS;
- finite: every output of every measure is finite.

The trap: ESR of a quiet signal says nothing about its level, and a level curve
nothing about waveform; a profile has to pass both.
"""

import numpy as np

import network
import playing
import signals

PLUCKED_SEED = 2002
PLUCKED_SECONDS = 20.0
HELD_SEED = 2003
HELD_PEAKS_DB = (-12.0, -6.0)
TONE_FREQS = (110.0, 220.0)
TONE_SECONDS = 1.0
CURVE_LEVELS_DB = np.arange(-60.0, 12.0 + 1e-9, 2.0)
# The part of the curves that the targets look at.
CHECKED_LEVELS_DB = CURVE_LEVELS_DB[CURVE_LEVELS_DB >= -40.0 - 1e-9]
CURVE_SECONDS = 0.5
LEVEL_RANGE_DB = (-40.0, 0.0)
PEAK_RANGE_DB = (-40.0, 12.0)
SILENCE_FRAMES = 4800

TARGETS = {
    "plucked_esr": 0.03,
    "held_esr": 0.10,
    "tone_esr": 0.10,
    "level_error_db": 2.0,
    "peak_excess_db": 3.0,
    "dc_db": -90.0,
}


def esr(prediction, target):
    return float(np.sum((prediction - target) ** 2) / np.sum(target ** 2))


def level_db(y):
    return 10.0 * np.log10(np.mean(np.asarray(y, dtype=np.float64) ** 2) + 1e-30)


def peak_db(y):
    return 20.0 * np.log10(np.max(np.abs(y)) + 1e-30)


def plucked_audio():
    return signals.phrase(PLUCKED_SEED, PLUCKED_SECONDS)


def held_audio(peak):
    return playing.held_validation(HELD_SEED, peak)


def run_net(net, inputs):
    """The prewarmed torch model on each input."""
    return [network.run_prewarmed(net, x).astype(np.float64) for x in inputs]


def gain_curves(run, voicing, levels=CURVE_LEVELS_DB):
    """Output RMS and peak in dB of model and voicing for sines at each level.

    Returns {freq: {"model_rms", "voicing_rms", "model_peak", "voicing_peak"}}, arrays
    over `levels`, plus whether every model output was finite."""
    curves = {}
    finite = True
    half = int(CURVE_SECONDS * signals.FS) // 2
    for freq in TONE_FREQS:
        inputs = [playing.tone(freq, level, CURVE_SECONDS) for level in levels]
        outputs = run(inputs)
        targets = [voicing(x) for x in inputs]
        finite = finite and all(np.all(np.isfinite(y)) for y in outputs)
        curves[freq] = {
            "model_rms": np.array([level_db(y[half:]) for y in outputs]),
            "voicing_rms": np.array([level_db(t[half:]) for t in targets]),
            "model_peak": np.array([peak_db(y) for y in outputs]),
            "voicing_peak": np.array([peak_db(t) for t in targets]),
        }
    return curves, finite


def measure(run, voicing, curve_levels=CURVE_LEVELS_DB):
    """Every measure of the module documentation, as a dict keyed like TARGETS plus
    "finite", "curves" (the gain curves over `curve_levels`, which must hold -40, 0
    and +12) and "span_db" (how far the voicing's 220 Hz output moves while the
    input goes from -40 to 0 dBFS)."""
    out = {}
    x = plucked_audio()
    (y,) = run([x])
    skip = network.RECEPTIVE_FIELD
    out["plucked_esr"] = esr(y[skip:], voicing(x)[skip:])
    finite = bool(np.all(np.isfinite(y)))

    held = [held_audio(p) for p in HELD_PEAKS_DB]
    tones = [playing.tone(f, p, TONE_SECONDS) for f in TONE_FREQS for p in HELD_PEAKS_DB]
    outputs = run(held + tones + [np.zeros(SILENCE_FRAMES)])
    finite = finite and all(np.all(np.isfinite(y)) for y in outputs)
    errors = [esr(y, voicing(x)) for x, y in zip(held + tones, outputs)]
    out["held_esr"] = max(errors[: len(held)])
    out["tone_esr"] = max(errors[len(held):])
    out["dc_db"] = peak_db(outputs[-1])

    curves, curves_finite = gain_curves(run, voicing, curve_levels)
    levels = curve_levels
    in_level = (levels >= LEVEL_RANGE_DB[0] - 1e-9) & (levels <= LEVEL_RANGE_DB[1] + 1e-9)
    in_peak = (levels >= PEAK_RANGE_DB[0] - 1e-9) & (levels <= PEAK_RANGE_DB[1] + 1e-9)
    out["level_error_db"] = max(float(np.max(np.abs(c["model_rms"] - c["voicing_rms"])[in_level]))
                                for c in curves.values())
    out["peak_excess_db"] = max(float(np.max((c["model_peak"] - c["voicing_peak"])[in_peak]))
                                for c in curves.values())
    rms = curves[220.0]["voicing_rms"]
    out["span_db"] = float(rms[levels == LEVEL_RANGE_DB[1]][0] - rms[levels == LEVEL_RANGE_DB[0]][0])
    out["finite"] = finite and curves_finite
    out["curves"] = curves
    return out


def missed(result):
    """The names of the targets a measure result misses."""
    names = [key for key, limit in TARGETS.items() if not (result[key] <= limit)]
    if not result["finite"]:
        names.append("finite")
    return names


def summary(result):
    return ("plucked ESR %.4f, held ESR %.4f, tone ESR %.4f, level error %.2f dB, peak excess %.2f dB, "
            "DC %.1f dB%s" % (result["plucked_esr"], result["held_esr"], result["tone_esr"],
                              result["level_error_db"], result["peak_excess_db"], result["dc_db"],
                              "" if result["finite"] else ", NON-FINITE"))
