#pragma once

namespace neural::activations::kernels
{

/// Instruction sets the block activations are built for. `Portable` is plain C++ (the x86-64 baseline and
/// arm64 compile it to their own vectors); `Avx2Fma` is chosen at run time on processors that have both.
enum class Isa
{
    Portable,
    Avx2Fma,
};

/// One instruction set's activations over blocks, each in place on `n` consecutive values. Every value is
/// computed with the same operations whatever its place in the block, so results do not depend on how a
/// signal is split into blocks. All are real-time safe.
///
/// `tanh`, `sigmoid` and `swish` are evaluated in double precision and rounded once, with the zeros,
/// infinities and NaNs of the maths library's single-precision forms (`tanhf`, 1 / (`expf`(-x) + 1) and
/// that times x): the sigmoid is 0 where `expf`(-x) overflows, and where it is subnormal the swish is the
/// float sigmoid times x, as in the float form. `tanh` and `sigmoid` are within 2 ulp of those forms; the
/// swish too but for about one float in a million, at 3 ulp, where the float form's own roundings add up.
/// `fast_tanh` is the rational approximation of `fast_tanh()` and `fast_sigmoid` is 0.5 (fast tanh(0.5 x) +
/// 1). The portable forms and the piecewise functions compute exactly what their scalar forms do, bit for
/// bit: nothing in them is fused. The AVX2 fast tanh fuses its multiply-adds (fast_tanh_vector.h): within
/// 6 ulp of the scalar form, odd, and 0 at 0.
struct Kernels
{
    Isa isa;
    const char* name;
    void (*tanh)(float* data, long n);
    void (*sigmoid)(float* data, long n);
    void (*swish)(float* data, long n);
    void (*fast_tanh)(float* data, long n);
    void (*fast_sigmoid)(float* data, long n);
    void (*hard_tanh)(float* data, long n);
    void (*relu)(float* data, long n);
    void (*leaky_relu)(float* data, long n, float negative_slope);
    void (*hard_swish)(float* data, long n);
    void (*leaky_hard_tanh)(float* data, long n, float min_val, float max_val, float min_slope,
                            float max_slope);
    void (*softsign)(float* data, long n);
    /// One LSTM cell update over `n` units from the gate pre-activations: `gates` holds n values each of the
    /// input, forget and output gates and the cell candidate, in that order; with i, f, o the sigmoids of the
    /// first three and g the tanh of the candidate, c = f c + i g and h = o tanh(c). `lstm_cell` uses the
    /// exact functions above, `lstm_cell_fast` the fast tanh and fast sigmoid. Fused into one pass, so the
    /// recurrence waits on no store and reload between the steps. Trap: `gates`, `c` and `h` must not
    /// overlap.
    void (*lstm_cell)(const float* gates, float* c, float* h, long n);
    void (*lstm_cell_fast)(const float* gates, float* c, float* h, long n);
    /// `tanh` and `fast_tanh` that also add each result to `sum` (sum[i] += data[i]) in the same pass: a
    /// WaveNet layer's activation and its head sum.
    void (*tanh_sum)(float* data, float* sum, long n);
    void (*fast_tanh_sum)(float* data, float* sum, long n);
};

bool isa_supported(Isa isa);
/// The fastest instruction set this processor supports (detected once) that allow_avx2_kernels allows.
Isa best_isa();
/// The kernels of `isa`. Throws std::runtime_error when this build or processor lacks them.
const Kernels& kernels(Isa isa);
/// The kernels of `best_isa()`.
const Kernels& best();

} // namespace neural::activations::kernels
