#include "neural/products.h"

#include "neural/activation_kernels.h"
#include "neural/activations.h"
#include "neural/fast_tanh_vector.h"
#include "neural/float4.h"
#include "neural/kernel_choice.h"

#include <algorithm>
#include <stdexcept>

namespace neural::products
{

void PackedMatrix::assign(const Eigen::MatrixXf& matrix)
{
    _rows = static_cast<int>(matrix.rows());
    _cols = static_cast<int>(matrix.cols());
    const int blocks = (_rows + kRowBlock - 1) / kRowBlock;
    _data.assign(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(_cols) * kRowBlock, 0.0f);
    for(int b = 0; b < blocks; ++b)
        for(int j = 0; j < _cols; ++j)
            for(int l = 0; l < kRowBlock && b * kRowBlock + l < _rows; ++l)
                _data[(static_cast<std::size_t>(b) * static_cast<std::size_t>(_cols) +
                       static_cast<std::size_t>(j)) *
                          kRowBlock +
                      static_cast<std::size_t>(l)] = matrix(b * kRowBlock + l, j);
}

void PackedMatrix::assign(const std::vector<Eigen::MatrixXf>& taps)
{
    if(taps.empty())
    {
        assign(Eigen::MatrixXf());
        return;
    }
    Eigen::MatrixXf side_by_side(taps.front().rows(),
                                 taps.front().cols() * static_cast<Eigen::Index>(taps.size()));
    for(std::size_t k = 0; k < taps.size(); ++k)
        side_by_side.middleCols(static_cast<Eigen::Index>(k) * taps.front().cols(), taps.front().cols()) =
            taps[k];
    assign(side_by_side);
}

void PackedMatrix::assign(const Eigen::VectorXf& vector)
{
    assign(Eigen::MatrixXf(vector));
}

namespace detail
{

namespace
{

using float4::F4;

// A tile of the portable product: R vectors of four rows (R / 2 row blocks) by F frames, R x F accumulators
// kept in registers. Per column of a term it loads R weight vectors and multiplies each by one input value
// per frame: every output sums its products (each rounded, none fused) in the order of the scalar loop,
// from zero the terms in order, each over its taps and columns in order, then the bias, then init.
// Tile sizes per target: x86-64 has sixteen vector registers, arm64 thirty-two.
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr int kWideTileFrames = 4;
constexpr int kNarrowTileFrames = 8;
#else
constexpr int kWideTileFrames = 3;
constexpr int kNarrowTileFrames = 6;
#endif

// Rows from row block `block` on, frames t0 .. t0 + F - 1; `valid` of the tile's 4 R rows are the product's.
// With `Finished`, the tile applies the product's fast tanh finishing to its values as it stores them.
template <int R, int F, bool Finished>
inline __attribute__((always_inline)) void portable_tile(const Product& p, long block, long t0, int valid)
{
    F4 acc[F][R];
    for(int f = 0; f < F; ++f)
        for(int r = 0; r < R; ++r)
            acc[f][r] = F4{};
    for(int k = 0; k < p.num_terms; ++k)
    {
        const Term& term = p.terms[k];
        const long cols = term.weights->cols();
        const long width = (term.cols > 0 ? term.cols : cols) / term.taps;
        const long stride = term.input_stride;
        const float* w = term.weights->data() + (block * cols + term.first_col) * kRowBlock;
        const float* x = term.input + t0 * stride;
        for(int tap = 0; tap < term.taps; ++tap)
        {
            const float* wt = w + tap * width * kRowBlock;
            const float* xt = x + tap * term.tap_step;
            for(long j = 0; j < width; ++j)
            {
                F4 wv[R];
                for(int r = 0; r < R; ++r)
                    wv[r] = float4::load(wt + (r / 2 * cols + j) * kRowBlock + r % 2 * 4);
                for(int f = 0; f < F; ++f)
                {
                    const F4 xv = float4::broadcast(xt[f * stride + j]);
                    for(int r = 0; r < R; ++r)
                        acc[f][r] = acc[f][r] + wv[r] * xv;
                }
            }
        }
    }
    const long row0 = block * kRowBlock;
    if(p.bias != nullptr)
        for(int r = 0; r < R; ++r)
        {
            const F4 bias = float4::load(p.bias->data() + row0 + r * 4);
            for(int f = 0; f < F; ++f)
                acc[f][r] = acc[f][r] + bias;
        }
    for(int f = 0; f < F; ++f)
    {
        const long t = t0 + f;
        float* out = p.output + t * p.output_stride + row0;
        const float* init = p.init != nullptr ? p.init + t * p.init_stride + row0 : nullptr;
        float* sum = Finished && p.finishing.sum != nullptr
                         ? p.finishing.sum + t * p.finishing.sum_stride + row0
                         : nullptr;
        if(valid == 4 * R)
            for(int r = 0; r < R; ++r)
            {
                F4 y = init != nullptr ? float4::load(init + r * 4) + acc[f][r] : acc[f][r];
                if constexpr(Finished)
                    y = activations::vectors::fast_tanh4(y);
                float4::store(out + r * 4, y);
                if(sum != nullptr)
                    float4::store(sum + r * 4, float4::load(sum + r * 4) + y);
            }
        else
        {
            // The last rows: only the product's own, which may end inside a vector.
            float lanes[4 * R];
            for(int r = 0; r < R; ++r)
                float4::store(lanes + r * 4, acc[f][r]);
            for(int l = 0; l < valid; ++l)
            {
                float y = init != nullptr ? init[l] + lanes[l] : lanes[l];
                if constexpr(Finished)
                    y = activations::fast_tanh(y);
                out[l] = y;
                if(sum != nullptr)
                    sum[l] += y;
            }
        }
    }
}

template <int R, int F, bool Finished> void portable_rows(const Product& p, int block)
{
    const int valid = std::min(4 * R, p.rows - block * kRowBlock);
    long t = 0;
    for(; t + F <= p.frames; t += F)
        portable_tile<R, F, Finished>(p, block, t, valid);
    for(; t < p.frames; ++t)
        portable_tile<R, 1, Finished>(p, block, t, valid);
}

template <bool Finished> void portable_product(const Product& p)
{
    const int blocks = (p.rows + kRowBlock - 1) / kRowBlock;
    int b = 0;
    for(; b + 2 <= blocks; b += 2)
        portable_rows<4, kWideTileFrames, Finished>(p, b);
    if(b < blocks)
        portable_rows<2, kNarrowTileFrames, Finished>(p, b);
}

} // namespace

// Two row blocks at a time, then the last one alone; the fast tanh finishing applied tile by tile, while
// the values are still in registers.
void multiply_portable(const Product& p)
{
    if(p.finishing.kind == Finish::FastTanh)
        portable_product<true>(p);
    else
        portable_product<false>(p);
}

void finish_pass(const Product& p, bool avx2)
{
    using activations::kernels::Isa;
    const auto& kernels = activations::kernels::kernels(avx2 ? Isa::Avx2Fma : Isa::Portable);
    const auto apply = kernels.fast_tanh;
    const auto apply_and_sum = kernels.fast_tanh_sum;
    if(p.output_stride == p.rows && (p.finishing.sum == nullptr || p.finishing.sum_stride == p.rows))
    {
        // Whole columns: one run.
        const long n = static_cast<long>(p.rows) * p.frames;
        if(p.finishing.sum != nullptr)
            apply_and_sum(p.output, p.finishing.sum, n);
        else
            apply(p.output, n);
        return;
    }
    for(long t = 0; t < p.frames; ++t)
    {
        if(p.finishing.sum != nullptr)
            apply_and_sum(p.output + t * p.output_stride, p.finishing.sum + t * p.finishing.sum_stride,
                          p.rows);
        else
            apply(p.output + t * p.output_stride, p.rows);
    }
}

void accumulate_portable(float* out, const float* in, long n)
{
    for(long i = 0; i < n; ++i)
        out[i] += in[i];
}

// Below four taps a plain chain; else lane l of the first set starts at tap l and of the second at tap 4 + l,
// both step on by eight while a whole step of eight fits, the sets are added, a last whole four goes into
// the first, its lanes fold as (0 + 2) + (1 + 3), and the taps past the last whole four follow in order.
float fir_frame(const float* h, int taps, const float* x, float bias)
{
    if(taps < 1)
        return 0.0f + bias;
    const int fours = taps / 4 * 4;
    const int eights = taps / 8 * 8;
    float sum;
    if(fours == 0)
    {
        sum = h[0] * x[0];
        for(int j = 1; j < taps; ++j)
            sum = sum + h[j] * x[j];
        return sum + bias;
    }
    float r0[4];
    for(int l = 0; l < 4; ++l)
        r0[l] = h[l] * x[l];
    if(fours > 4)
    {
        float r1[4];
        for(int l = 0; l < 4; ++l)
            r1[l] = h[4 + l] * x[4 + l];
        for(int j = 8; j < eights; j += 8)
            for(int l = 0; l < 4; ++l)
            {
                r0[l] = r0[l] + h[j + l] * x[j + l];
                r1[l] = r1[l] + h[j + 4 + l] * x[j + 4 + l];
            }
        for(int l = 0; l < 4; ++l)
            r0[l] = r0[l] + r1[l];
        if(fours > eights)
            for(int l = 0; l < 4; ++l)
                r0[l] = r0[l] + h[eights + l] * x[eights + l];
    }
    sum = (r0[0] + r0[2]) + (r0[1] + r0[3]);
    for(int j = fours; j < taps; ++j)
        sum = sum + h[j] * x[j];
    return sum + bias;
}

void fir_portable(const float* reversed, int taps, const float* x, float bias, float* out, int frames)
{
    for(int t = 0; t < frames; ++t)
        out[t] = fir_frame(reversed, taps, x + t, bias);
}

void frame_dots_portable(const float* w, int n, const float* x, long stride, float* out, int frames)
{
    for(int t = 0; t < frames; ++t)
    {
        const float* xt = x + t * stride;
        float lane[8] = {};
        for(int i = 0; i < n; i += 8)
            for(int l = 0; l < 8; ++l)
                lane[l] += w[i + l] * xt[i + l];
        out[t] = ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
    }
}

} // namespace detail

namespace
{
// Detected when the program starts, so that no audio-thread call is the first to ask.
const bool kHasAvx2Fma = detail::cpu_has_avx2_fma();

bool use_avx2()
{
    return kHasAvx2Fma && avx2_kernels_allowed();
}
} // namespace

bool isa_supported(Isa isa)
{
    return isa == Isa::Portable || kHasAvx2Fma;
}

Isa best_isa()
{
    return use_avx2() ? Isa::Avx2Fma : Isa::Portable;
}

const char* isa_name(Isa isa)
{
    return isa == Isa::Avx2Fma ? "avx2+fma" : "portable";
}

void multiply(const Product& product)
{
    if(product.frames < 1 || product.rows < 1)
        return;
    if(use_avx2())
        detail::multiply_avx2(product);
    else
        detail::multiply_portable(product);
}

void multiply(const Product& product, Isa isa)
{
    if(!isa_supported(isa))
        throw std::runtime_error(std::string("products: kernels for ") + isa_name(isa) +
                                 " are not available here");
    if(product.frames < 1 || product.rows < 1)
        return;
    if(isa == Isa::Avx2Fma)
        detail::multiply_avx2(product);
    else
        detail::multiply_portable(product);
}

void accumulate(float* out, const float* in, long n)
{
    if(use_avx2())
        detail::accumulate_avx2(out, in, n);
    else
        detail::accumulate_portable(out, in, n);
}

void frame_dots(const float* w, int n, const float* x, long stride, float* out, int frames)
{
    if(use_avx2())
        detail::frame_dots_avx2(w, n, x, stride, out, frames);
    else
        detail::frame_dots_portable(w, n, x, stride, out, frames);
}

void fir(const float* reversed, int taps, const float* x, float bias, float* out, int frames)
{
    if(use_avx2())
        detail::fir_avx2(reversed, taps, x, bias, out, frames);
    else
        detail::fir_portable(reversed, taps, x, bias, out, frames);
}

} // namespace neural::products
