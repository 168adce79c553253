#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "neural/block_slices.h"
#include "neural/dsp.h"
#include "neural/products.h"
#include "neural/scratch_buffer.h"
#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/a2_fast_kernels.h"

namespace neural::wavenet::a2_fast
{

/// The A2-shape WaveNet (23 dilated layers of CH channels, LeakyReLU 0.01, residual 1x1, head sum, 16-tap
/// head) run with hand-specialised code: per layer one power-of-two ring of its input whose first n frames
/// are mirrored after its end, so that every tap reads its window of the block as one contiguous run. With
/// CH = 3 each layer writes its output straight into the next layer's ring.
/// CH = 3 runs SIMD kernels chosen for the processor (frames as lanes, each frame summed in a fixed order,
/// so output does not depend on the block split); CH = 8 runs the engine's product kernels (one product per
/// layer for the convolution, bias and mixin, one for the 1x1 and the residual sum).
/// Trap: a block longer than the prepared size makes `process` re-size everything on the calling thread,
/// which allocates and restarts from silence (up to limits::kReferenceBlock frames; longer blocks run in
/// slices of that many).
template <int CH> class A2FastModel : public neural::DSP
{
    static_assert(CH == 3 || CH == 8, "A2FastModel exists for 3 and 8 channels");

public:
    /// All weights zero and the head scale 1 until `set_weights`; nothing is sized until SetMaxBufferSize.
    explicit A2FastModel(double expected_sample_rate);

    /// Reads the whole weight stream (rechannel, 23 layers, head, head bias, head scale); throws
    /// std::runtime_error when it is short or has values left over.
    void set_weights(const std::vector<float>& weights);

    /// Real-time safe for blocks up to the prepared size. Input and output may be the same buffer.
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override { return prewarm_samples; }
    /// The weights and a layer's charge for each of the 23 layers and for the array's rechannel and head.
    std::int64_t GetOperationsPerSample() const override;
    /// The weights, their packed copies and the rings and blocks SetMaxBufferSize sizes for blocks of
    /// limits::kReferenceBlock frames.
    std::int64_t GetMemoryBytes() const override;
    /// Sizes every ring and block for `max_buffer_size` frames, at most limits::kReferenceBlock, and clears
    /// all history. Allocates, and maps every page it allocates.
    void SetMaxBufferSize(int max_buffer_size) override;

    int layer_ring_size(int layer) const { return layers[layer].ring_size; }
    int layer_ring_pos(int layer) const { return layers[layer].ring_pos; }
    int get_head_ring_size() const { return head_ring_size; }
    int get_head_ring_pos() const { return head_ring_pos; }

    /// The kernels `process` runs (CH = 3 only; the best for this processor unless chosen here).
    void use_kernels(KernelIsa isa);
    KernelIsa kernel_isa() const { return kernels->isa; }

private:
    struct Layer
    {
        int kernel_size = 0;
        int dilation = 0;
        int lookback = 0;
        std::vector<float> conv_weights;
        std::array<float, CH> conv_bias{};
        std::array<float, CH> mixin{};
        std::array<float, CH * CH> w1x1{};
        std::array<float, CH> b1x1{};
        // CH = 8: the same weights packed for the product kernels.
        products::PackedMatrix packed_conv; // all taps side by side
        products::PackedMatrix packed_conv_bias;
        products::PackedMatrix packed_mixin;
        products::PackedMatrix packed_1x1;
        products::PackedMatrix packed_b1x1;
        std::vector<float> ring;
        int ring_size = 0;
        int ring_mask = 0;
        int ring_pos = 0;
    };

    /// One block of at most `buffer_frames` frames.
    void _process_block(double** input, double** output, int num_frames);
    void _process_layers_planar(int num_frames);
    void _process_head_planar(int num_frames);
    void _process_layers_products(int num_frames);
    void _process_head_frames(int num_frames);
    /// Floats from one channel of a planar ring to the next: the ring, its mirrored tail and the slack.
    long _planar_ring_stride(int ring_size) const { return ring_size + buffer_frames + kFramePad; }

    std::array<Layer, kNumLayers> layers;
    std::array<float, CH> rechannel{};
    /// Tap j, channel c at j * CH + c; tap 0 weighs the oldest head sum.
    std::array<float, kHeadTaps * CH> head_weights{};
    float head_bias = 0.0f;
    float head_scale = 1.0f;
    std::vector<float> head_ring;
    int head_ring_size = 0;
    int head_ring_mask = 0;
    int head_ring_pos = 0;
    ScratchFloats residual;
    ScratchFloats head_sum;
    ScratchFloats preact;
    ScratchFloats input_block;
    ScratchFloats output_block;
    int prewarm_samples = 0;

    // CH = 3 keeps every ring and block planar (one run of frames per channel, `*_stride` floats apart) with
    // kFramePad frames of slack for the kernels; CH = 8 keeps them frame-major (column-major, CH rows).
    long block_stride = 0;
    /// The frames the rings' mirrored tails and the blocks hold: the prepared size, up to the reference
    /// block.
    int buffer_frames = 0;
    const Kernels3* kernels = nullptr;
    BlockSlicer slicer{1, 1};
};

extern template class A2FastModel<3>;
extern template class A2FastModel<8>;

} // namespace neural::wavenet::a2_fast
