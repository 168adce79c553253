#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace drovenmark_test
{
/**
 * A deterministic guitar-like test signal: plucked strings (Karplus-Strong) over the instrument's range with
 * single notes, chords and muted chugs, peaking around -6 dBFS.
 * Trap: the output depends on the sample rate only through the pitch of the strings; call it per rate.
 */
inline std::vector<float> makeGuitarSignal(double sampleRate, int numSamples, uint32_t seed = 12345)
{
    std::vector<float> out(static_cast<size_t>(std::max(0, numSamples)), 0.0f);
    uint32_t state = seed;
    auto noise = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>((state >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    };

    // MIDI notes of a short riff: open E chug, a chord, a run of single notes up the neck.
    struct Event
    {
        double start;
        int notes[3];
        float amplitude;
        float damping;
    };
    const Event events[] = {
        {0.00, {40, 0, 0}, 0.45f, 0.990f},   {0.25, {40, 0, 0}, 0.45f, 0.990f},
        {0.50, {40, 47, 52}, 0.35f, 0.998f}, {1.50, {55, 0, 0}, 0.40f, 0.997f},
        {1.90, {57, 0, 0}, 0.40f, 0.997f},   {2.30, {59, 0, 0}, 0.40f, 0.997f},
        {2.70, {64, 0, 0}, 0.30f, 0.998f},   {3.40, {45, 52, 57}, 0.35f, 0.998f},
    };
    for(const auto& event : events)
    {
        for(int note : event.notes)
        {
            if(note == 0)
                continue;
            const double frequency = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            const auto period = static_cast<size_t>(std::max(2.0, std::round(sampleRate / frequency)));
            std::vector<float> line(period);
            for(auto& s : line)
                s = noise() * event.amplitude;
            const auto start = static_cast<size_t>(event.start * sampleRate);
            size_t index = 0;
            for(size_t i = start; i < out.size(); ++i)
            {
                const float current = line[index];
                const size_t next = (index + 1) % period;
                line[index] = event.damping * 0.5f * (current + line[next]);
                out[i] += current;
                index = next;
            }
        }
    }
    // Level to a peak near -6 dBFS, then a faint noise floor, as from a real pickup.
    for(auto& s : out)
        s = 0.5f * s + 0.0005f * noise();
    return out;
}

inline std::vector<float> makeSine(double sampleRate, int numSamples, double frequency, float amplitude)
{
    std::vector<float> out(static_cast<size_t>(std::max(0, numSamples)));
    for(size_t i = 0; i < out.size(); ++i)
        out[i] =
            amplitude *
            static_cast<float>(std::sin(6.283185307179586 * frequency * static_cast<double>(i) / sampleRate));
    return out;
}
} // namespace drovenmark_test
