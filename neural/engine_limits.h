#pragma once

#include <cstdint>

/// The resource bounds of the model engine, in one place. A model document past any of them is refused at
/// load, before anything is sized from the value, with a message that names the limit and its value. Every
/// bound lies far above any real model: the embedded profiles have 3 channels, 23 layers, kernels of at most
/// 16 taps, a receptive field of 6,347 samples, 19,000 samples of history, a prewarm of 0.13 s at 48 kHz, and
/// cost 26,000 operations a sample and 3.8 MB of memory.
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
/// The operations one sample costs a model, counted as its kernels run them: one per multiply-add of its
/// products (dense matrices, so a grouped layer counts every zero outside its group blocks, and rows padded
/// to the products' row blocks), two per multiply-add of the per-channel (depthwise) kernels, every value of
/// an activation at what its function costs (an exact tanh 32) and every value of an element-wise pass at 4
/// (sums, copies, gating and blending, FiLMs: neural/model_cost.h), and kLayerOperations per layer; a
/// container counts its costliest submodel, a WaveNet its condition model too. An operation is about the
/// time one multiply-add of the products takes, whatever the route.
/// It bounds the time a block takes: at the limit 4096 frames take about 0.15 s for an LSTM, which steps one
/// frame at a time, and 0.05 to 0.15 s for the other architectures, at host blocks of 32 to 4096 frames, on
/// this project's x86-64 machine (AVX2). An LSTM of 2 x 128 costs 201,000.
inline constexpr std::int64_t kMaxOperationsPerSample = 500'000;
/// The work of a prewarm, in operations: the samples it runs (whole blocks of kReferenceBlock
/// frames) times the operations one sample costs. The other limits bound the prewarm's length and the
/// model's work per sample separately; this bounds their product, the time a prewarm takes: at the limit
/// 0.25 to 0.65 s for a WaveNet and about 1.3 s for an LSTM on this project's x86-64 machine, so that an LSTM
/// of 2 x 128 at 96 kHz, whose prewarm of half a second costs 1e10 operations, stays at half the limit.
inline constexpr std::int64_t kMaxPrewarmOperations = 20'000'000'000;
/// The work of the prewarm a container's switch of submodel runs, in operations, for every submodel (any of
/// them can be switched to): the submodel's prewarm work as kMaxPrewarmOperations counts it. A quarter of
/// that limit, so that a switch takes at most about a quarter of a second for a WaveNet and one second for
/// an LSTM, the slowest per operation, on this project's x86-64 machine.
inline constexpr std::int64_t kMaxSwitchOperations = kMaxPrewarmOperations / 4;
/// The block a prewarm's and a model's block buffers are counted for: the block a prewarm runs in when the
/// host named none, and the longest a host usually passes. A model keeps block buffers for at most this many
/// frames and runs longer blocks in slices of it, and its prewarm runs whole blocks of at most this many
/// (neural/block_slices.h): what a model holds and its prewarm's work do not grow with the block a host
/// prepares.
inline constexpr std::int64_t kReferenceBlock = 4096;
/// What a layer costs per sample besides the work counted value by value, in operations: the calls of a
/// one-channel WaveNet layer or an LSTM cell of a few units, made as often as every 32 frames, take about
/// as long as a thousand multiply-adds of a wide one.
inline constexpr std::int64_t kLayerOperations = 1024;
/// The memory the engine holds for one document, in bytes: every weight as stored (dense matrices, packed
/// copies for the product kernels), every input history as allocated, the block buffers for blocks of
/// kReferenceBlock frames, every submodel of a container and condition model, and the prewarm's blocks. The
/// standard test WaveNet holds 22 MB.
inline constexpr std::int64_t kMaxMemoryBytes = std::int64_t{256} << 20;
/// Model documents nested in one another (container submodels, WaveNet condition models).
inline constexpr int kMaxNestingDepth = 8;
/// Levels of JSON nesting in one document (arrays and objects), checked before the document is copied.
inline constexpr std::int64_t kMaxDocumentDepth = 128;
/// The bytes of a model file's text, checked before it is parsed. The embedded profiles take under 100 kB;
/// a Linear model at the receptive-field limit, every tap written with 17 digits, takes 21 MB. A text at the
/// limit of such numbers (1.5 million) takes about 0.4 s to parse on this project's x86-64 machine.
inline constexpr std::int64_t kMaxDocumentTextBytes = std::int64_t{32} << 20;
/// The memory the parsed document takes (neural/document_bounds.h), checked while a file is parsed and before
/// a parsed document is read: two million weights. It bounds what a text of short values ("0,") holds once
/// parsed, eight times its bytes and more, and what loading converts and copies of a document.
inline constexpr std::int64_t kMaxDocumentBytes = std::int64_t{64} << 20;

} // namespace neural::limits
