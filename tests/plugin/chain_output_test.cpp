// The whole chain's output for a fixed input, compared bit for bit with a recorded fixture: every speed-up
// of the block code, the island or the models must leave it unchanged, and so must the reported latency.
//
// Each run hashes every output sample's bit pattern (so the comparison covers all samples) and keeps every
// few hundredth sample as a value, so that a mismatch says how large it is and where it starts.
//
// The fixture holds only on the platform it was recorded on: the models' kernels (the run records their
// name and the test is skipped under other kernels), the compiler's choice of fused multiply-adds and the
// maths library all reach the last bits. To record it again, for example after the embedded profiles
// changed, build and run with unchanged chain code:
//
//     DROVENMARK_RECORD_CHAIN_FIXTURE=1 build/tests/plugin/plugin_tests --gtest_filter='ChainOutput.*'
//
// which rewrites tests/fixtures/chain/chain_output.txt in the source tree.
#include "support/GuitarSignal.h"
#include "support/ProcessorHarness.h"

#include "neural/wavenet/a2_fast_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const std::filesystem::path kFixturePath =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "chain" / "chain_output.txt";
constexpr int kMaxBlock = 1024;
constexpr size_t kKeptSamples = 256;

// Host block sizes in turn: short and long, odd sizes, single samples, and one block longer than the
// prepared maximum (it passes the processor's chunking and the island's chunking).
const int kBlockSizes[] = {512, 37, 1024, 1, 256, 700, 64, 1000, 13, 480, 5000, 333, 128};

struct ChainRun
{
    double rate;
    int channels;
    // The latency the host is told: both pedals' islands in series.
    int latency;
};
const ChainRun kRuns[] = {
    {44100.0, 2, 38}, {48000.0, 2, 0}, {88200.0, 2, 78}, {96000.0, 2, 84}, {44100.0, 1, 38}};

struct Recording
{
    int latency = 0;
    int frames = 0;
    std::vector<uint64_t> hashes;
    // Kept samples: index, then one value per channel.
    std::vector<std::pair<int, std::vector<float>>> kept;
};

std::string runKey(const ChainRun& run)
{
    std::ostringstream key;
    key << static_cast<long>(run.rate) << "/" << run.channels;
    return key.str();
}

uint64_t hashSamples(const std::vector<float>& samples)
{
    uint64_t hash = 14695981039346656037ull;
    for(float s : samples)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &s, sizeof bits);
        for(int byte = 0; byte < 4; ++byte)
        {
            hash ^= (bits >> (8 * byte)) & 0xFFu;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

// Different material on the two channels: the second has other string noise and a quiet stretch in which
// its gate closes while the first channel plays on.
std::vector<std::vector<float>> makeInput(double rate, int frames)
{
    auto left = drovenmark_test::makeGuitarSignal(rate, frames, 12345);
    auto right = drovenmark_test::makeGuitarSignal(rate, frames, 4242);
    for(int i = static_cast<int>(0.55 * rate); i < static_cast<int>(0.95 * rate) && i < frames; ++i)
        right[static_cast<size_t>(i)] *= 0.001f;
    return {left, right};
}

Recording record(const ChainRun& run)
{
    DrovenmarkAudioProcessor p;
    if(run.channels == 1)
    {
        EXPECT_TRUE(drovenmark_test::useMonoLayout(p));
    }
    using drovenmark_test::setParameter;
    setParameter(p, "input", 4.0f);
    setParameter(p, "pedalAMix", 0.8f);
    setParameter(p, "pedalBBypass", 0.0f);
    setParameter(p, "pedalBMix", 0.6f);
    setParameter(p, "gateThreshold", -48.0f);
    setParameter(p, "tight", 0.15f);
    setParameter(p, "tone", 35.0f);
    setParameter(p, "mid", 2.5f);
    setParameter(p, "shape", 1.6f);
    setParameter(p, "output", -3.0f);
    p.prepareToPlay(run.rate, kMaxBlock);
    for(int pedal = 0; pedal < 2; ++pedal)
        for(int c = 0; c < run.channels; ++c)
            EXPECT_NE(p.getActiveModel(pedal, c), nullptr) << "pedal " << pedal << ", channel " << c;

    Recording r;
    r.latency = p.getLatencySamples();
    r.frames = static_cast<int>(1.5 * run.rate);
    const auto input = makeInput(run.rate, r.frames);
    std::vector<std::vector<float>> output(static_cast<size_t>(run.channels),
                                           std::vector<float>(static_cast<size_t>(r.frames)));

    juce::AudioBuffer<float> buffer(run.channels, 5000);
    juce::MidiBuffer midi;
    size_t next = 0;
    for(int offset = 0; offset < r.frames;)
    {
        const int n = std::min(r.frames - offset, kBlockSizes[next++ % std::size(kBlockSizes)]);
        buffer.setSize(run.channels, n, false, false, true);
        for(int c = 0; c < run.channels; ++c)
            buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + offset, n);
        p.processBlock(buffer, midi);
        for(int c = 0; c < run.channels; ++c)
            std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n,
                      output[static_cast<size_t>(c)].begin() + offset);
        offset += n;
    }

    for(const auto& channel : output)
        r.hashes.push_back(hashSamples(channel));
    const size_t stride = std::max<size_t>(1, static_cast<size_t>(r.frames) / kKeptSamples);
    for(size_t i = 0; i < static_cast<size_t>(r.frames); i += stride)
    {
        std::vector<float> values;
        for(const auto& channel : output)
            values.push_back(channel[i]);
        r.kept.emplace_back(static_cast<int>(i), values);
    }
    return r;
}

std::string kernelName()
{
    namespace a2 = neural::wavenet::a2_fast;
    return a2::kernels3(a2::best_kernel_isa()).name;
}

// Format, after "#" comments: "kernels <name>", then per run "run <rate>/<channels> <latency> <frames>
// <hash per channel>" followed by "s <index> <value per channel>" lines.
void writeFixture(const std::map<std::string, Recording>& recordings)
{
    std::filesystem::create_directories(kFixturePath.parent_path());
    std::ofstream file(kFixturePath);
    file << "# Drovenmark chain output: both pedals on, non-default gain, gate, tight, tone and mixes,\n"
            "# varying host blocks. Written by tests/plugin/chain_output_test.cpp; see there to record.\n";
    file << "kernels " << kernelName() << "\n";
    for(const auto& [key, r] : recordings)
    {
        file << "run " << key << " " << r.latency << " " << r.frames;
        for(uint64_t h : r.hashes)
            file << " " << std::hex << std::setw(16) << std::setfill('0') << h << std::dec;
        file << "\n";
        for(const auto& [index, values] : r.kept)
        {
            file << "s " << index;
            for(float v : values)
                file << " " << std::setprecision(9) << v;
            file << "\n";
        }
    }
}

struct Fixture
{
    std::string kernels;
    std::map<std::string, Recording> runs;
};

Fixture readFixture()
{
    Fixture fixture;
    std::ifstream file(kFixturePath);
    std::string line;
    Recording* current = nullptr;
    while(std::getline(file, line))
    {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if(tag == "kernels")
            fields >> fixture.kernels;
        else if(tag == "run")
        {
            std::string key;
            fields >> key;
            current = &fixture.runs[key];
            fields >> current->latency >> current->frames;
            std::string hash;
            while(fields >> hash)
                current->hashes.push_back(std::stoull(hash, nullptr, 16));
        }
        else if(tag == "s" && current != nullptr)
        {
            int index = 0;
            fields >> index;
            std::vector<float> values;
            std::string value;
            while(fields >> value)
                values.push_back(std::strtof(value.c_str(), nullptr));
            current->kept.emplace_back(index, values);
        }
    }
    return fixture;
}

TEST(ChainOutput, MatchesTheRecordingBitForBitWithTheSameLatency)
{
    if(!drovenmark_test::profilesLoadable())
        GTEST_SKIP() << "the engine cannot build the embedded profiles";

    std::map<std::string, Recording> recordings;
    for(const ChainRun& run : kRuns)
        recordings[runKey(run)] = record(run);

    if(std::getenv("DROVENMARK_RECORD_CHAIN_FIXTURE") != nullptr)
    {
        writeFixture(recordings);
        std::cout << "recorded " << kFixturePath << "\n";
        return;
    }

    ASSERT_TRUE(std::filesystem::exists(kFixturePath)) << kFixturePath;
    const Fixture fixture = readFixture();
    if(fixture.kernels != kernelName())
        GTEST_SKIP() << "recorded with the " << fixture.kernels << " model kernels, this processor runs "
                     << kernelName();
    ASSERT_EQ(fixture.runs.size(), recordings.size());

    for(const ChainRun& run : kRuns)
        EXPECT_EQ(recordings.at(runKey(run)).latency, run.latency) << runKey(run);
    for(const auto& [key, actual] : recordings)
    {
        SCOPED_TRACE(key);
        ASSERT_EQ(fixture.runs.count(key), 1u);
        const Recording& expected = fixture.runs.at(key);
        EXPECT_EQ(actual.latency, expected.latency);
        ASSERT_EQ(actual.frames, expected.frames);
        ASSERT_EQ(actual.kept.size(), expected.kept.size());

        // Where the kept samples differ, say where and by how much; the hashes then cover every sample.
        double largest = 0.0;
        int first = -1;
        for(size_t k = 0; k < actual.kept.size(); ++k)
            for(size_t c = 0; c < actual.kept[k].second.size(); ++c)
            {
                const float a = actual.kept[k].second[c];
                const float e = expected.kept[k].second.at(c);
                if(std::memcmp(&a, &e, sizeof a) != 0)
                {
                    largest = std::max(largest, std::abs(static_cast<double>(a) - e));
                    if(first < 0)
                        first = actual.kept[k].first;
                }
            }
        EXPECT_EQ(first, -1) << "kept samples differ from sample " << first << " on, by up to " << largest;
        EXPECT_EQ(actual.hashes, expected.hashes) << "the output differs from the recording";
    }
}
} // namespace
