/*
 * Checks that every shipped amp profile loads as the three-channel fast WaveNet model and that its
 * output matches reference output stored in text fixtures. The first test walks the fixed profile
 * list and finds each JSON file under resources/profiles in the source tree. The second test walks
 * the fixture directory and loads the profile with the same stem for each fixture. It then replays
 * the fixture input through every kernel instruction set the machine supports, at several block
 * sizes, and compares the result with the expected column.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/get_dsp.h"
#include "neural/wavenet/a2_fast_model.h"

namespace
{

namespace a2 = neural::wavenet::a2_fast;

// Three parents up from this file: tests/neural/file.cpp, then tests/neural, then tests, then the
// source root.
const std::filesystem::path kSourceDir =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

// Each name is the stem of a JSON file in resources/profiles.
const char* const kProfiles[] = {"BLEED", "BURN", "DOOM", "FEAR", "GORE", "GRIM", "HARM",
                                 "HATE",  "HURT", "KILL", "MAIM", "VRAK", "RAGE", "SLAY",
                                 "TEAR",  "WAIL", "WILT", "WOE",  "WRATH"};

// One fixture file: input and expected hold one pair per data line, in file order. reference_error
// comes from the marker line and stays 0 if that line is missing.
struct Fixture
{
    std::vector<double> input;
    std::vector<float> expected;
    double reference_error = 0.0;
};

// "# max |float32 - float64 evaluation| E" comment, then "<input> <expected>" lines.
Fixture read_fixture(const std::filesystem::path& path)
{
    std::ifstream file(path);
    Fixture fixture;
    std::string line;
    const std::string marker = "# max |float32 - float64 evaluation|";
    while(std::getline(file, line))
    {
        // rfind at position 0 tests for a prefix. The marker line also starts with '#', so after
        // its number is taken it is skipped like any other comment.
        if(line.rfind(marker, 0) == 0)
            fixture.reference_error = std::stod(line.substr(marker.size()));
        if(line.empty() || line[0] == '#')
            continue;
        std::istringstream values(line);
        float input = 0.0f, expected = 0.0f;
        // Both columns are parsed as float, so the input is rounded to single precision before it
        // is widened into the double vector. A line that fails to parse still pushes zeros.
        values >> input >> expected;
        fixture.input.push_back(input);
        fixture.expected.push_back(expected);
    }
    return fixture;
}

TEST(EmbeddedProfiles, EveryProfileLoadsOnTheThreeChannelFastPath)
{
    for(const char* name : kProfiles)
    {
        const auto path = kSourceDir / "resources" / "profiles" / (std::string(name) + ".json");
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        auto model = neural::get_dsp(path, neural::DspLoadOptions{false});
        // A null result means the loader built some other engine for this profile.
        EXPECT_NE(dynamic_cast<a2::A2FastModel<3>*>(model.get()), nullptr) << name;
        EXPECT_EQ(model->GetPrewarmSamples(), 6347) << name;
    }
}

// The training network's own output for a fixed input from zero history: reproducing it shows that the
// export and the engine read the weight stream in the same order.
TEST(EmbeddedProfiles, FastPathReproducesTheTrainingNetwork)
{
    const auto fixtures = kSourceDir / "tests" / "fixtures" / "profiles";
    int checked = 0;
    for(const auto& entry : std::filesystem::directory_iterator(fixtures))
    {
        if(entry.path().extension() != ".txt")
            continue;
        const std::string name = entry.path().stem().string();
        const Fixture fixture = read_fixture(entry.path());
        ASSERT_FALSE(fixture.input.empty()) << name;
        // A fixture without the marker line would give zero tolerance, so it is refused here. For
        // example, a guide of 1e-6 allows an error of 4e-6.
        ASSERT_GT(fixture.reference_error, 0.0) << name;
        // The training network and the fast model sum in different orders; the fixture's own float32 versus
        // float64 difference says how far apart single-precision evaluations may land.
        const double tolerance = 4.0 * fixture.reference_error;
        auto model = neural::get_dsp(kSourceDir / "resources" / "profiles" / (name + ".json"),
                                     neural::DspLoadOptions{false});
        // The reference cast throws std::bad_cast rather than yielding null if the profile did not
        // load on the fast path.
        auto& fast = dynamic_cast<a2::A2FastModel<3>&>(*model);
        for(a2::KernelIsa isa :
            {a2::KernelIsa::Portable, a2::KernelIsa::Sse2, a2::KernelIsa::Avx2Fma, a2::KernelIsa::Neon})
            for(int block : {static_cast<int>(fixture.input.size()), 512, 37})
            {
                if(!a2::kernel_isa_supported(isa))
                    continue;
                fast.use_kernels(isa);
                // Resetting before each instruction set and block size pairing gives every run the
                // zero history the fixture was made from.
                model->Reset(48000.0, block);
                std::vector<double> in = fixture.input;
                std::vector<double> out(in.size());
                // For example, 1000 samples in blocks of 37 give 27 calls of 37 samples and a last
                // call of 1.
                for(std::size_t start = 0; start < in.size(); start += static_cast<std::size_t>(block))
                {
                    const int n = static_cast<int>(std::min<std::size_t>(block, in.size() - start));
                    // Single-channel pointer arrays point at the current slice, so each call
                    // writes its output in place in out.
                    double* ip[] = {in.data() + start};
                    double* op[] = {out.data() + start};
                    model->process(ip, op, n);
                }
                double peak = 0.0, error = 0.0;
                for(std::size_t t = 0; t < out.size(); ++t)
                {
                    // peak only feeds the failure message, to show the error against the signal's
                    // scale.
                    peak = std::max(peak, std::fabs(static_cast<double>(fixture.expected[t])));
                    error = std::max(error, std::fabs(out[t] - fixture.expected[t]));
                }
                EXPECT_LE(error, tolerance)
                    << name << ", " << a2::kernels3(isa).name << ", blocks of " << block << ", peak " << peak
                    << ", float64 guide " << fixture.reference_error;
            }
        ++checked;
    }
    // Requires at least three fixtures, so an empty directory, or one with no .txt files, cannot
    // pass with nothing checked.
    EXPECT_GE(checked, 3);
}

} // namespace
