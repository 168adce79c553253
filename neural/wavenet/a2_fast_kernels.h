#pragma once

namespace neural::wavenet::a2_fast
{

/// Instruction sets the 3-channel kernels are built for. `Portable` is plain C++ and runs everywhere; `Sse2`
/// is the x86-64 baseline; `Avx2Fma` is chosen at run time on processors that have both extensions; `Neon`
/// is the arm64 baseline.
enum class KernelIsa
{
    Portable,
    Sse2,
    Avx2Fma,
    Neon,
};

/// Frames of slack after every block and ring window: a kernel rounds the frame count up to whole vectors,
/// so it reads and writes up to this many frames past the end. The owner keeps that slack allocated and
/// zeroes it in the blocks it hands over.
inline constexpr int kFramePad = 16;

/// One layer of the 3-channel network over a block. Every signal is planar: channel c of frame t sits at
/// base + c * stride + t, so vector lanes are consecutive frames.
struct LayerBlock3
{
    /// Per tap j, channel 0 of the first frame of tap j's window in the layer's ring. The last tap's window
    /// is the block itself: the layer input that the residual update adds to.
    const float* taps[15];
    long ring_stride;
    /// Per tap j, the 3 x 3 matrix W_j column-major: (o, c) at 9 j + 3 c + o.
    const float* conv_weights;
    const float* conv_bias;
    const float* mixin;
    /// (o, c) at 3 c + o.
    const float* w1x1;
    const float* b1x1;
    const float* input;
    /// Where the layer output (input plus the residual update) goes, usually the next layer's ring. Exactly
    /// `num_frames` frames are written there, nothing past them.
    float* output;
    long output_stride;
    /// Accumulates the activations; written in whole vectors, so up to kFramePad frames past the block.
    float* head_sum;
    long block_stride;
    int num_frames;
};

/// The 16-tap head over a block of head sums.
struct HeadBlock3
{
    /// Per tap j, channel 0 of the first frame of tap j's window in the head ring.
    const float* taps[16];
    long ring_stride;
    /// Tap j, channel c at 3 j + c.
    const float* weights;
    float bias;
    float scale;
    float* output;
    int num_frames;
};

/// One instruction set's kernels. Each computes every frame with the same operations in the same order
/// whatever the block length and the frame's place in it, so results do not depend on how a signal is
/// split into blocks.
struct Kernels3
{
    KernelIsa isa;
    const char* name;
    void (*layer6)(const LayerBlock3& block);
    void (*layer15)(const LayerBlock3& block);
    void (*head)(const HeadBlock3& block);
};

bool kernel_isa_supported(KernelIsa isa);
/// The fastest instruction set this processor supports (detected once) that allow_avx2_kernels allows.
KernelIsa best_kernel_isa();
/// The kernels of `isa`. Throws std::runtime_error when this build or processor lacks them.
const Kernels3& kernels3(KernelIsa isa);

} // namespace neural::wavenet::a2_fast
