#include "neural/products.h"

#include "neural/activation_kernels.h"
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

// One row block of one frame at a time, eight accumulators: compilers vectorise the inner loops for the
// baseline instruction set (SSE2, NEON).
void multiply_portable(const Product& p)
{
    const int blocks = (p.rows + kRowBlock - 1) / kRowBlock;
    for(int b = 0; b < blocks; ++b)
    {
        const int valid = std::min(kRowBlock, p.rows - b * kRowBlock);
        const long row0 = static_cast<long>(b) * kRowBlock;
        for(long t = 0; t < p.frames; ++t)
        {
            float acc[kRowBlock] = {};
            for(int k = 0; k < p.num_terms; ++k)
            {
                const Term& term = p.terms[k];
                const int cols = term.weights->cols();
                const int width = (term.cols > 0 ? term.cols : cols) / term.taps;
                const float* w = term.weights->data() + row0 * cols + term.first_col * kRowBlock;
                for(int tap = 0; tap < term.taps; ++tap)
                {
                    const float* x = term.input + t * term.input_stride + tap * term.tap_step;
                    const float* wt = w + tap * width * kRowBlock;
                    for(int j = 0; j < width; ++j)
                    {
                        const float xj = x[j];
                        for(int l = 0; l < kRowBlock; ++l)
                            acc[l] += wt[j * kRowBlock + l] * xj;
                    }
                }
            }
            if(p.bias != nullptr)
                for(int l = 0; l < kRowBlock; ++l)
                    acc[l] = acc[l] + p.bias->data()[row0 + l];
            if(p.init != nullptr)
                for(int l = 0; l < valid; ++l)
                    acc[l] = p.init[t * p.init_stride + row0 + l] + acc[l];
            float* out = p.output + t * p.output_stride + row0;
            for(int l = 0; l < valid; ++l)
                out[l] = acc[l];
        }
    }
    if(p.finishing.kind != Finish::None)
        finish_pass(p, false);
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
