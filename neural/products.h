#pragma once

// Matrix products over blocks of frames for the convolution, 1x1 and dense layers: out = init + bias +
// sum over terms of W_term * X_term, where every signal is column-major (one column per frame, channels
// contiguous) and a term's input may be any window of a longer history. Chosen at run time: AVX2+FMA kernels
// on processors that have them, portable four-lane vector code elsewhere (SSE2 on any x86-64, NEON on arm64).

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include <Eigen/Dense>

namespace neural::products
{

/// Allocates on `Alignment`-byte boundaries, so that no vector load from the start of a row block splits
/// across cache lines.
template <typename T, std::size_t Alignment> struct AlignedAllocator
{
    using value_type = T;
    template <typename U> struct rebind
    {
        using other = AlignedAllocator<U, Alignment>;
    };
    AlignedAllocator() = default;
    template <typename U> AlignedAllocator(const AlignedAllocator<U, Alignment>&) noexcept {}
    T* allocate(std::size_t n)
    {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(Alignment)));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(Alignment)); }
    template <typename U> bool operator==(const AlignedAllocator<U, Alignment>&) const noexcept
    {
        return true;
    }
    template <typename U> bool operator!=(const AlignedAllocator<U, Alignment>&) const noexcept
    {
        return false;
    }
};

/// Rows per vector: weights are stored in row blocks of this many rows, zero-padded.
inline constexpr int kRowBlock = 8;

/// A rows x cols matrix packed for the kernels: row block b, column j holds rows 8 b .. 8 b + 7 at
/// (b * cols + j) * 8, padding rows zero.
class PackedMatrix
{
public:
    PackedMatrix() = default;
    explicit PackedMatrix(const Eigen::MatrixXf& matrix) { assign(matrix); }
    /// Allocates.
    void assign(const Eigen::MatrixXf& matrix);
    /// Equal-shaped matrices side by side (a convolution's taps), for a term with taps > 1. Allocates.
    void assign(const std::vector<Eigen::MatrixXf>& taps);
    /// A column vector (a bias) packed the same way. Allocates.
    void assign(const Eigen::VectorXf& vector);

    int rows() const { return _rows; }
    int cols() const { return _cols; }
    const float* data() const { return _data.data(); }
    bool empty() const { return _rows == 0 || _cols == 0; }

private:
    int _rows = 0;
    int _cols = 0;
    std::vector<float, AlignedAllocator<float, 64>> _data;
};

/// One product: `weights` (rows x cols) times the `cols`-row input whose frame t starts at
/// input + t * input_stride. With taps > 1 the columns are `taps` groups of cols / taps (a convolution's taps
/// side by side), and group k reads the input `k * tap_step` floats further on. With `cols` > 0 the term
/// uses only the `cols` columns of `weights` from `first_col` on (some of a convolution's taps).
struct Term
{
    const PackedMatrix* weights;
    const float* input;
    long input_stride;
    int taps = 1;
    long tap_step = 0;
    int first_col = 0;
    int cols = 0;
};

/// A layer's activation, applied to a product's values as they are stored (see Finishing).
enum class Finish
{
    None,
    FastTanh,
};

/// What is done to a product's values after init. With a `kind`, each value is mapped by the block
/// activation of the kernels' instruction set (activations::kernels, `fast_tanh`) and the result is what is
/// stored; with `sum` too, each stored value is then added to sum(:, t) (rows values at sum + t *
/// sum_stride), as a layer adds its activation to a head sum. The results equal the product, then the
/// activation over the output, then the sum, each as a pass of its own. Trap: `sum` must not overlap the
/// output or the inputs.
struct Finishing
{
    Finish kind = Finish::None;
    float* sum = nullptr;
    long sum_stride = 0;
};

/// out(:, t) = init(:, t) + (sum over terms + bias), for t < frames. `init` and `bias` may be null (zero);
/// `init` may be `output` itself (accumulate). Each output column is summed in the same order whatever the
/// block split: from zero the terms in order, each over its columns in order, then the bias, then init (the
/// order of a layer that mixes, adds its bias, then adds the result to a signal).
/// Trap: the inputs must not overlap the output, except `init` equal to it.
struct Product
{
    int rows = 0;
    int frames = 0;
    const Term* terms = nullptr;
    int num_terms = 0;
    const PackedMatrix* bias = nullptr;
    const float* init = nullptr;
    long init_stride = 0;
    float* output = nullptr;
    long output_stride = 0;
    Finishing finishing;
};

enum class Isa
{
    Portable,
    Avx2Fma,
};

bool isa_supported(Isa isa);
/// AVX2+FMA where the processor has both (detected once) and allow_avx2_kernels allows them, else portable.
Isa best_isa();
const char* isa_name(Isa isa);

/// Runs `product` with the kernels of best_isa(). Real-time safe.
void multiply(const Product& product);
/// Runs `product` with the kernels of `isa`, which must be supported (for tests and benchmarks).
void multiply(const Product& product, Isa isa);

/// One-term convenience form over Eigen blocks: out = W x (+ bias), or out += W x (+ bias) with `accumulate`.
/// Real-time safe.
template <typename In, typename Out>
void multiply(const PackedMatrix& weights, const PackedMatrix* bias, const In& input, Out&& output,
              int frames, bool accumulate)
{
    const Term term{&weights, input.data(), static_cast<long>(input.outerStride()), 1, 0};
    Product p;
    p.rows = weights.rows();
    p.frames = frames;
    p.terms = &term;
    p.num_terms = 1;
    p.bias = bias;
    p.output = output.data();
    p.output_stride = static_cast<long>(output.outerStride());
    if(accumulate)
    {
        p.init = p.output;
        p.init_stride = p.output_stride;
    }
    multiply(p);
}

/// A single-channel FIR over a block: out[t] = (sum over j < taps of reversed[j] x[t + j]) + bias, for
/// t < frames, where x is the history starting `taps - 1` frames before the block's first frame (so
/// reversed[taps - 1] weighs the current frame). Every frame sums its products (each rounded, none fused)
/// in one fixed order, whatever the block split and the instruction set: four lanes of partial sums, taps
/// j and j + 4 into two sets of them in steps of eight (see detail::fir_frame), so that the output is the
/// same as from a 4-lane vector dot product. Real-time safe.
void fir(const float* reversed, int taps, const float* x, float bias, float* out, int frames);

/// out[t] = sum over i < n of w[i] x[t * stride + i], for t < frames (a dot product per frame over a window
/// that moves `stride` floats a frame), n a multiple of 8. Each frame sums in one order: eight partial sums,
/// lane l taking i = l, l + 8, ... in turn, then ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)). Real-time safe.
void frame_dots(const float* w, int n, const float* x, long stride, float* out, int frames);

/// out[i] += in[i] for i < n (a head sum). Real-time safe.
void accumulate(float* out, const float* in, long n);

namespace detail
{
void accumulate_portable(float* out, const float* in, long n);
void accumulate_avx2(float* out, const float* in, long n);
void frame_dots_portable(const float* w, int n, const float* x, long stride, float* out, int frames);
void frame_dots_avx2(const float* w, int n, const float* x, long stride, float* out, int frames);
void multiply_portable(const Product& product);
void multiply_avx2(const Product& product);
/// Applies `product.finishing` over the output, as a pass of its own after the product, with the block
/// activations of `avx2` or the portable ones.
void finish_pass(const Product& product, bool avx2);
void fir_portable(const float* reversed, int taps, const float* x, float bias, float* out, int frames);
/// One frame of `fir`, in its order.
float fir_frame(const float* reversed, int taps, const float* x, float bias);
void fir_avx2(const float* reversed, int taps, const float* x, float bias, float* out, int frames);
bool cpu_has_avx2_fma();
} // namespace detail

} // namespace neural::products
