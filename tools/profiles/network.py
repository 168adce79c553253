"""The A2-shape network in torch, and its weight stream.

One layer array of 23 dilated causal convolutions over a 3-channel residual
stream. Per layer: z = conv(residual) + bias + mixin * input, a = LeakyReLU(z, 0.01),
the head sum gathers a, and the residual gains a 1x1 convolution of a (with bias).
The output is a 16-tap causal convolution (with bias) of the head sum, times the
head scale. All arithmetic is float32.

Two ways to run it compute the same function:
- `forward_valid` uses unpadded convolutions: an input of n + RECEPTIVE_FIELD - 1
  samples yields the last n outputs, each with its full history. Training uses it.
- `forward_from_silence` pads every layer's input history and the head history with
  zeros, which is what the engine computes after a reset without prewarm.

The weight stream order is the one the engine's loader reads: rechannel; per layer
the convolution weights (output channel, input channel, tap; tap 0 the oldest),
convolution bias, mixin, 1x1 weights (output outer, input inner), 1x1 bias; head
weights (channel outer, tap inner, tap 0 the oldest); head bias; head scale last.
The trap: torch's conv1d weight layout (out, in, tap) with left padding already puts
the oldest sample at tap 0, so the flattening is direct; reversing taps is wrong.
"""

import numpy as np
import torch
import torch.nn.functional as F

CHANNELS = 3
KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
DILATIONS = [1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239]
HEAD_TAPS = 16
LOOKBACKS = [(k - 1) * d for k, d in zip(KERNEL_SIZES, DILATIONS)]
# Samples of input that one output depends on: every look-back, the head's 15
# earlier frames and the current frame.
RECEPTIVE_FIELD = sum(LOOKBACKS) + HEAD_TAPS  # 6347
WEIGHT_COUNT = (CHANNELS + CHANNELS * CHANNELS * sum(KERNEL_SIZES)
                + len(KERNEL_SIZES) * (CHANNELS * CHANNELS + 3 * CHANNELS) + HEAD_TAPS * CHANNELS + 2)
assert sum(LOOKBACKS) == 6331 and WEIGHT_COUNT == 1871


class A2Net(torch.nn.Module):
    """The A2 network; see the module documentation for the computation."""

    def __init__(self, head_scale=1.0):
        super().__init__()
        ch = CHANNELS
        self.rechannel = torch.nn.Parameter(torch.empty(ch))
        self.conv_w = torch.nn.ParameterList(
            [torch.nn.Parameter(torch.empty(ch, ch, k)) for k in KERNEL_SIZES])
        self.conv_b = torch.nn.ParameterList([torch.nn.Parameter(torch.empty(ch)) for _ in KERNEL_SIZES])
        self.mixin = torch.nn.ParameterList([torch.nn.Parameter(torch.empty(ch)) for _ in KERNEL_SIZES])
        self.w1x1 = torch.nn.ParameterList([torch.nn.Parameter(torch.empty(ch, ch)) for _ in KERNEL_SIZES])
        self.b1x1 = torch.nn.ParameterList([torch.nn.Parameter(torch.empty(ch)) for _ in KERNEL_SIZES])
        self.head_w = torch.nn.Parameter(torch.empty(ch, HEAD_TAPS))
        self.head_b = torch.nn.Parameter(torch.empty(1))
        self.head_scale = torch.nn.Parameter(torch.tensor(float(head_scale)))
        self.reset_parameters()

    def reset_parameters(self):
        ch = CHANNELS
        with torch.no_grad():
            torch.nn.init.uniform_(self.rechannel, -1.0, 1.0)
            for i, k in enumerate(KERNEL_SIZES):
                bound = 1.0 / np.sqrt(ch * k)
                torch.nn.init.uniform_(self.conv_w[i], -bound, bound)
                torch.nn.init.uniform_(self.conv_b[i], -bound, bound)
                torch.nn.init.uniform_(self.mixin[i], -1.0, 1.0)
                bound = 1.0 / np.sqrt(ch)
                torch.nn.init.uniform_(self.w1x1[i], -bound, bound)
                torch.nn.init.uniform_(self.b1x1[i], -bound, bound)
            bound = 1.0 / np.sqrt(ch * HEAD_TAPS)
            torch.nn.init.uniform_(self.head_w, -bound, bound)
            torch.nn.init.uniform_(self.head_b, -bound, bound)

    def _run(self, x, pad):
        """x: (batch, 1, frames). With pad, every history starts at zero and the
        output has as many frames as the input; without, the output is shorter by
        RECEPTIVE_FIELD - 1 frames."""
        ch = CHANNELS
        residual = x * self.rechannel.view(1, ch, 1)
        head_sum = None
        for i, (k, d) in enumerate(zip(KERNEL_SIZES, DILATIONS)):
            lookback = (k - 1) * d
            inp = F.pad(residual, (lookback, 0)) if pad else residual
            z = F.conv1d(inp, self.conv_w[i], self.conv_b[i], dilation=d)
            frames = z.shape[-1]
            z = z + self.mixin[i].view(1, ch, 1) * x[..., -frames:]
            a = F.leaky_relu(z, 0.01)
            head_sum = a if head_sum is None else head_sum[..., -frames:] + a
            residual = residual[..., -frames:] + F.conv1d(a, self.w1x1[i].view(ch, ch, 1), self.b1x1[i])
        if pad:
            head_sum = F.pad(head_sum, (HEAD_TAPS - 1, 0))
        y = F.conv1d(head_sum, self.head_w.view(1, ch, HEAD_TAPS), self.head_b)
        return y * self.head_scale

    def forward_valid(self, x):
        return self._run(x, pad=False)

    def forward_from_silence(self, x):
        return self._run(x, pad=True)

    def weight_stream(self):
        """All 1871 weights in the engine's reading order, as float32."""
        parts = [self.rechannel.detach().reshape(-1)]
        for i in range(len(KERNEL_SIZES)):
            parts += [self.conv_w[i].detach().reshape(-1), self.conv_b[i].detach(), self.mixin[i].detach(),
                      self.w1x1[i].detach().reshape(-1), self.b1x1[i].detach()]
        parts += [self.head_w.detach().reshape(-1), self.head_b.detach(),
                  self.head_scale.detach().reshape(1)]
        stream = torch.cat(parts).numpy().astype(np.float32)
        assert stream.shape == (WEIGHT_COUNT,)
        return stream

    def load_weight_stream(self, stream):
        stream = np.asarray(stream, dtype=np.float32)
        if stream.shape != (WEIGHT_COUNT,):
            raise ValueError("expected %d weights, got %d" % (WEIGHT_COUNT, stream.size))
        pos = 0

        def take(param):
            nonlocal pos
            n = param.numel()
            with torch.no_grad():
                param.copy_(torch.from_numpy(stream[pos:pos + n].copy()).view_as(param))
            pos += n

        take(self.rechannel)
        for i in range(len(KERNEL_SIZES)):
            for p in (self.conv_w[i], self.conv_b[i], self.mixin[i], self.w1x1[i], self.b1x1[i]):
                take(p)
        take(self.head_w)
        take(self.head_b)
        with torch.no_grad():
            self.head_scale.copy_(torch.tensor(stream[pos]))
        pos += 1
        assert pos == WEIGHT_COUNT


def silence_output(net):
    """The constant output of the network on digital silence, once every history holds it."""
    return float(run_prewarmed(net, np.zeros(1))[0])


def cancel_silence_offset(net):
    """Moves the head bias so that silence gives 0 output (up to float32 rounding).

    The output is the head bias plus a linear function of the head sums, all times the
    head scale, so this shifts every output by one constant and changes nothing else."""
    for _ in range(3):
        offset = silence_output(net)
        with torch.no_grad():
            net.head_b -= offset / float(net.head_scale)


def run_prewarmed(net, x, chunk=32768):
    """Evaluates the network on a 1-D signal as a prewarmed engine model does: every
    history holds the response to silence before the first frame. Works in chunks of
    `chunk` outputs, each with its RECEPTIVE_FIELD - 1 frames of real history, which
    keeps long signals fast."""
    history = RECEPTIVE_FIELD - 1
    padded = np.concatenate([np.zeros(history, dtype=np.float32), np.asarray(x, dtype=np.float32)])
    t = torch.from_numpy(padded)
    out = []
    with torch.no_grad():
        for start in range(0, len(x), chunk):
            stop = min(len(x), start + chunk)
            out.append(net.forward_valid(t[start:stop + history].view(1, 1, -1)).view(-1).numpy().copy())
    return np.concatenate(out) if out else np.zeros(0, dtype=np.float32)


def run_from_silence(net, x):
    """Evaluates the network on a 1-D float32 signal from zero history."""
    with torch.no_grad():
        t = torch.from_numpy(np.ascontiguousarray(x, dtype=np.float32)).view(1, 1, -1)
        return net.forward_from_silence(t).view(-1).numpy().copy()
