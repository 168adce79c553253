"""A plain numpy evaluation of a profile document, independent of the torch model.

It walks the document's weight list front to back in the engine's reading order
and evaluates the network in float64 from zero history, with explicit loops over
output channel, input channel and tap. It shares no code with `network.A2Net`
except the two shape tables, so an export-order mistake in either shows up as a
mismatch between them.
"""

import numpy as np

KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
DILATIONS = [1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239]
HEAD_TAPS = 16


class Stream:
    """Reads a flat weight list in order and refuses to run past its end."""

    def __init__(self, weights):
        self.weights = np.asarray(weights, dtype=np.float64)
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.weights):
            raise ValueError("weight stream exhausted")
        out = self.weights[self.pos:self.pos + n]
        self.pos += n
        return out

    def remaining(self):
        return len(self.weights) - self.pos


def delayed(signal, shift):
    """signal[t - shift], zero before the start."""
    if shift == 0:
        return signal
    out = np.zeros_like(signal)
    out[shift:] = signal[:-shift]
    return out


def evaluate(weights, u, ch=3):
    """Output of the network stored in `weights` for input u (1-D), from silence."""
    s = Stream(weights)
    u = np.asarray(u, dtype=np.float64)
    rechannel = s.take(ch)
    residual = [rechannel[c] * u for c in range(ch)]
    head_sum = [np.zeros_like(u) for _ in range(ch)]
    for k, d in zip(KERNEL_SIZES, DILATIONS):
        conv = s.take(ch * ch * k)
        bias = s.take(ch)
        mixin = s.take(ch)
        w1x1 = s.take(ch * ch)
        b1x1 = s.take(ch)
        z = []
        for o in range(ch):
            acc = bias[o] + mixin[o] * u
            for c in range(ch):
                for j in range(k):
                    acc = acc + conv[(o * ch + c) * k + j] * delayed(residual[c], (k - 1 - j) * d)
            z.append(acc)
        a = [np.where(zo >= 0.0, zo, 0.01 * zo) for zo in z]
        for o in range(ch):
            head_sum[o] = head_sum[o] + a[o]
            r = b1x1[o] + sum(w1x1[o * ch + c] * a[c] for c in range(ch))
            residual[o] = residual[o] + r
    head = s.take(ch * HEAD_TAPS)
    head_bias = s.take(1)[0]
    head_scale = s.take(1)[0]
    if s.remaining():
        raise ValueError("weight stream has %d trailing weights" % s.remaining())
    y = np.full_like(u, head_bias)
    for c in range(ch):
        for j in range(HEAD_TAPS):
            y = y + head[c * HEAD_TAPS + j] * delayed(head_sum[c], HEAD_TAPS - 1 - j)
    return y * head_scale


def evaluate_prewarmed(weights, u):
    """Output for input u after the network has settled on silence, as a prewarmed
    engine model: RECEPTIVE_FIELD - 1 frames of zeros before u, from zero history."""
    history = sum((k - 1) * d for k, d in zip(KERNEL_SIZES, DILATIONS)) + HEAD_TAPS - 1
    return evaluate(weights, np.concatenate([np.zeros(history), np.asarray(u, dtype=np.float64)]))[history:]
