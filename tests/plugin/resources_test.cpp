/*
 * Checks the resources compiled into the binary: each is listed under the expected symbol and file
 * name, and the BinaryData lookups and findEmbeddedResource agree on the same pointer and size.
 * Every PNG must be 8-bit RGBA and decode at the size in kTable. Every font must yield an outlined
 * glyph. Every JSON profile must parse, build through neural::get_dsp, and turn a guitar-like
 * signal into finite, audible output. Each later test picks its rows by index range in kTable.
 */
#include "EmbeddedResources.h"
#include "support/GuitarSignal.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "neural/get_dsp.h"
#include "neural/model_config.h"

#include <cmath>
#include <cstring>

namespace
{
// One row per embedded resource: its name on disk, its BinaryData symbol, and for images the pixel
// size the decoded image must have; fonts and profiles carry 0, 0.
struct ResourceRow
{
    const char* file;
    const char* resource;
    int width, height; // images only
};

// Rows follow BinaryData's own listing order, which is not alphabetical (VRAK.json precedes
// RAGE.json): indices 0–13 are images, 14–16 fonts and 17–35 profiles, and the tests below loop
// over exactly those ranges, so moving or adding a row means updating them.
const ResourceRow kTable[36] = {
    {"about.png", "about_png", 635, 358},
    {"background.png", "background_png", 800, 634},
    {"background_new.png", "background_new_png", 1000, 800},
    {"info.png", "info_png", 23, 23},
    {"info_clicked.png", "info_clicked_png", 23, 23},
    {"lefty.png", "lefty_png", 67, 29},
    {"lefty_clicked.png", "lefty_clicked_png", 67, 29},
    {"lefty_hover.png", "lefty_hover_png", 68, 29},
    {"light.png", "light_png", 166, 85},
    {"orangeknob101.png", "orangeknob101_png", 128, 12928},
    {"pedal_toggle.png", "pedal_toggle_png", 132, 71},
    {"righty.png", "righty_png", 68, 29},
    {"righty_clicked.png", "righty_clicked_png", 68, 29},
    {"righty_hover.png", "righty_hover_png", 68, 29},
    {"Roboto-Regular.ttf", "RobotoRegular_ttf", 0, 0},
    {"Michroma-Regular.ttf", "MichromaRegular_ttf", 0, 0},
    {"TG-BloodHound.ttf", "TGBloodHound_ttf", 0, 0},
    {"BLEED.json", "BLEED_json", 0, 0},
    {"BURN.json", "BURN_json", 0, 0},
    {"DOOM.json", "DOOM_json", 0, 0},
    {"FEAR.json", "FEAR_json", 0, 0},
    {"GORE.json", "GORE_json", 0, 0},
    {"GRIM.json", "GRIM_json", 0, 0},
    {"HARM.json", "HARM_json", 0, 0},
    {"HATE.json", "HATE_json", 0, 0},
    {"HURT.json", "HURT_json", 0, 0},
    {"KILL.json", "KILL_json", 0, 0},
    {"MAIM.json", "MAIM_json", 0, 0},
    {"VRAK.json", "VRAK_json", 0, 0},
    {"RAGE.json", "RAGE_json", 0, 0},
    {"SLAY.json", "SLAY_json", 0, 0},
    {"TEAR.json", "TEAR_json", 0, 0},
    {"WAIL.json", "WAIL_json", 0, 0},
    {"WILT.json", "WILT_json", 0, 0},
    {"WOE.json", "WOE_json", 0, 0},
    {"WRATH.json", "WRATH_json", 0, 0},
};

TEST(ResourceTable, NamesAndFileNamesInIndexOrder)
{
    // ASSERT rather than EXPECT, so a changed count stops the test before the loop reads past
    // either list.
    ASSERT_EQ(BinaryData::namedResourceListSize, 36);
    for(int i = 0; i < 36; ++i)
    {
        EXPECT_STREQ(BinaryData::namedResourceList[i], kTable[i].resource) << i;
        EXPECT_STREQ(BinaryData::originalFilenames[i], kTable[i].file) << i;
        // The reverse lookup, from symbol back to file name, must give the same name.
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(kTable[i].resource), kTable[i].file);
        int size = -1;
        // Size starts at -1 so a lookup that never writes it cannot pass the positive-size check.
        const char* data = BinaryData::getNamedResource(kTable[i].resource, size);
        ASSERT_NE(data, nullptr) << kTable[i].resource;
        EXPECT_GT(size, 0);
        // Each array ends with a zero byte that the size does not count.
        EXPECT_EQ(data[size], 0);
        // Lookup by file name must land on the very same bytes and size as BinaryData's lookup by
        // symbol.
        const auto found = drovenmark::findEmbeddedResource(kTable[i].file);
        EXPECT_EQ(found.data, data);
        EXPECT_EQ(found.size, size);
    }
}

TEST(ResourceTable, LookupEdgeCases)
{
    // Pins VRAK.json at index 28, after MAIM.json, where the table places it.
    EXPECT_STREQ(BinaryData::originalFilenames[28], "VRAK.json");
    const auto vrak = drovenmark::findEmbeddedResource("VRAK.json");
    ASSERT_TRUE(vrak.isValid());
    EXPECT_EQ(vrak.data, BinaryData::VRAK_json);
    EXPECT_EQ(vrak.size, BinaryData::VRAK_jsonSize);

    // Lookup is exact and by file name only: another case, a missing extension, or a BinaryData
    // symbol name all count as absent.
    for(const char* missing : {"vrak.json", "VRAK.JSON", "VRAK", "", "VRAK_json", "about_png"})
        EXPECT_FALSE(drovenmark::findEmbeddedResource(missing).isValid()) << missing;
    EXPECT_FALSE(drovenmark::findEmbeddedResource(nullptr).isValid());

    // On a miss BinaryData returns null and resets size to 0; the 123 start value shows the reset
    // happens.
    for(const char* name : {static_cast<const char*>(nullptr), "", "vrak_json", "nothing_here"})
    {
        int size = 123;
        EXPECT_EQ(BinaryData::getNamedResource(name, size), nullptr);
        EXPECT_EQ(size, 0);
    }
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("vrak_json"), nullptr);

    // Present although nothing draws them.
    EXPECT_TRUE(drovenmark::findEmbeddedResource("background.png").isValid());
    EXPECT_TRUE(drovenmark::findEmbeddedResource("Michroma-Regular.ttf").isValid());
}

TEST(ResourceTable, ImagesDecodeAsRgbaAtTheirSizes)
{
    for(int i = 0; i < 14; ++i)
    {
        const auto resource = drovenmark::findEmbeddedResource(kTable[i].file);
        ASSERT_TRUE(resource.isValid());
        // 8-bit RGBA PNG: colour type 6 and bit depth 8 in the IHDR chunk.
        const auto* bytes = reinterpret_cast<const uint8_t*>(resource.data);
        // A PNG signature starts with one non-ASCII byte followed by "PNG".
        EXPECT_EQ(std::memcmp(bytes + 1, "PNG", 3), 0) << kTable[i].file;
        // The 8-byte signature, the 4-byte chunk length, "IHDR", and then width and height (4
        // bytes each) put bit depth at offset 24 and colour type at offset 25.
        EXPECT_EQ(bytes[24], 8) << kTable[i].file;
        EXPECT_EQ(bytes[25], 6) << kTable[i].file;
        const auto image = juce::ImageFileFormat::loadFrom(resource.data, static_cast<size_t>(resource.size));
        ASSERT_TRUE(image.isValid()) << kTable[i].file;
        EXPECT_EQ(image.getWidth(), kTable[i].width) << kTable[i].file;
        EXPECT_EQ(image.getHeight(), kTable[i].height) << kTable[i].file;
    }
}

TEST(ResourceTable, FontsLoadAsTypefaces)
{
    // Rows 14–16 are the three fonts.
    for(int i = 14; i < 17; ++i)
    {
        const auto resource = drovenmark::findEmbeddedResource(kTable[i].file);
        ASSERT_TRUE(resource.isValid());
        auto typeface =
            juce::Typeface::createSystemTypefaceFor(resource.data, static_cast<size_t>(resource.size));
        ASSERT_NE(typeface, nullptr) << kTable[i].file;
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        // Shaping "A" must give exactly one glyph, and that glyph must have a non-empty outline.
        typeface->getGlyphPositions("A", glyphs, offsets);
        ASSERT_EQ(glyphs.size(), 1) << kTable[i].file;
        juce::Path outline;
        typeface->getOutlineForGlyph(glyphs[0], outline);
        EXPECT_FALSE(outline.isEmpty()) << kTable[i].file;
    }
}

// Every profile builds through the engine and turns a guitar-like signal into finite, audible output.
TEST(ResourceTable, EveryProfileLoadsAndPlays)
{
    // Skips rather than fails while no WaveNet parser is registered with the engine.
    if(!neural::ConfigParserRegistry::instance().hasParser("WaveNet"))
        GTEST_SKIP() << "the WaveNet parser is not registered yet";
    // 512 * 94 = 48128 samples, just over one second at 48 kHz, so the loop below runs 94 full
    // blocks with no partial tail.
    const auto signal = drovenmark_test::makeGuitarSignal(48000.0, 512 * 94);
    for(int i = 17; i < 36; ++i)
    {
        SCOPED_TRACE(kTable[i].file);
        const auto resource = drovenmark::findEmbeddedResource(kTable[i].file);
        const auto doc = nlohmann::json::parse(resource.data, resource.data + resource.size);
        EXPECT_EQ(doc.at("architecture"), "WaveNet");
        // Each profile must carry exactly 1871 weights.
        EXPECT_EQ(doc.at("weights").size(), 1871u);
        auto model = neural::get_dsp(doc, neural::DspLoadOptions{false});
        ASSERT_NE(model, nullptr);
        EXPECT_TRUE(model->HasLoudness());
        // Reset at the rate and block size the loop below uses, before prewarm.
        model->Reset(48000.0, 512);
        model->prewarm();
        std::vector<double> in(signal.begin(), signal.end()), out(in.size());
        for(size_t offset = 0; offset < in.size(); offset += 512)
        {
            // One-channel pointer arrays into the same offset of the input and output vectors.
            double* ip[1] = {in.data() + offset};
            double* op[1] = {out.data() + offset};
            model->process(ip, op, 512);
        }
        double peak = 0.0, sumSquares = 0.0;
        for(double s : out)
        {
            ASSERT_TRUE(std::isfinite(s));
            peak = std::max(peak, std::abs(s));
            sumSquares += s * s;
        }
        // A peak above 0.01 and an RMS above 1e-3 (−60 dBFS) count as audible.
        EXPECT_GT(peak, 0.01);
        EXPECT_GT(std::sqrt(sumSquares / static_cast<double>(out.size())), 1e-3);
    }
}
} // namespace
