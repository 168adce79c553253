#pragma once

#include <cstdint>

/// The resource bounds of the model engine, in one place. A model document past any of them is refused at
/// load, before anything is sized from the value, with a message that names the limit and its value. Every
/// bound lies far above any real model: the embedded profiles have 3 channels, 23 layers, kernels of at most
/// 16 taps, a receptive field of 6,347 samples, 19,000 samples of history and a prewarm of 0.13 s at 48 kHz
/// that costs 1.7e8 operations.
/// Sizes derived from these values are computed in 64 bits and checked before they are narrowed.
namespace neural::limits
{

/// Every channel count and width: model inputs and outputs, residual channels, bottlenecks, condition and
/// head sizes, the LSTM hidden size, group counts.
inline constexpr std::int64_t kMaxChannels = 256;
/// The taps of one convolution.
inline constexpr std::int64_t kMaxKernelSize = 1024;
/// The layers of one model: LSTM layers, ConvNet blocks, WaveNet layers over all its arrays, post-stack head
/// convolutions.
inline constexpr std::int64_t kMaxLayers = 256;
/// Samples a model looks back (Linear taps, ConvNet and WaveNet sums of look-backs), so also every single
/// dilation.
inline constexpr std::int64_t kMaxReceptiveField = std::int64_t{1} << 20;
/// Samples of input history a model keeps: channels times look-back, summed over its histories.
inline constexpr std::int64_t kMaxHistorySamples = std::int64_t{1} << 21;
/// A document's "sample_rate", in Hz.
inline constexpr double kMaxSampleRate = 384000.0;
/// The prewarm, in seconds of audio at the document's rate.
inline constexpr double kMaxPrewarmSeconds = 30.0;
/// The rate a prewarm is measured at when the document names none, or one below it.
inline constexpr double kPrewarmReferenceRate = 48000.0;
/// The work of a prewarm, in operations: its samples times the operations one sample costs the model. A
/// sample costs one operation per weight the model reads for it (a multiply-add) and kLayerOperations per
/// layer, for what a layer does besides its products (activations, sums, copies), models run inside it
/// included. The other limits bound the prewarm's length and the model's size separately; this bounds their
/// product, the time a prewarm takes: at the limit up to about 0.5 s for a WaveNet and 1 s for an LSTM of
/// many small layers on an AVX2 x86-64 core. A prewarm rounded up to whole host blocks adds at most one block
/// of processing, which the model costs on every block anyway.
inline constexpr std::int64_t kMaxPrewarmOperations = 10'000'000'000;
/// What a layer costs per sample besides its multiply-adds, in operations: a one-channel WaveNet layer or an
/// LSTM cell of a few units takes about as long as a thousand multiply-adds of a wide one.
inline constexpr std::int64_t kLayerOperations = 1024;
/// Model documents nested in one another (container submodels, WaveNet condition models).
inline constexpr int kMaxNestingDepth = 8;
/// Levels of JSON nesting in one document (arrays and objects), checked before the document is copied.
inline constexpr std::int64_t kMaxDocumentDepth = 128;

} // namespace neural::limits
