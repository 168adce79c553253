/*
 * Tests saving and restoring the processor's parameter state. getStateInformation writes JUCE's
 * binary-XML block holding a PARAMS tree with one PARAM per parameter, and setStateInformation
 * reads such a block back. Restored profile choices are only recorded as requested until
 * prepareToPlay loads them. When the processor is already prepared, a restore queues rebuilds of
 * both pedals, and waitForPendingModelLoads waits for them. Blocks that cannot be read leave every
 * parameter and every loaded model as it was.
 */
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
using drovenmark_test::profilesLoadable;
using drovenmark_test::rawParameter;
using drovenmark_test::setParameter;

// The fourteen parameter IDs; the round-trip test pairs them by index with its values array.
const char* const kIds[] = {"input",     "pedalAProfile", "pedalAMix",     "pedalABypass", "pedalBProfile",
                            "pedalBMix", "pedalBBypass",  "gateThreshold", "gateActive",   "tight",
                            "tone",      "mid",           "shape",         "output"};

TEST(SavedState, BlockLayoutIsJuceBinaryXmlOfTheParameterTree)
{
    DrovenmarkAudioProcessor p;
    juce::MemoryBlock block;
    p.getStateInformation(block);
    ASSERT_GT(block.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*>(block.getData());
    // The layout is a 4-byte magic, the text length in little-endian, then the UTF-8 XML and a
    // zero byte; so the stored length is the block size minus 8 header bytes and 1 terminator.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes), 0x21324356u);
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
    const auto xml = juce::parseXML(juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + 8),
                                                           static_cast<int>(block.getSize() - 9)));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PARAMS");
    int count = 0;
    for(auto* param : xml->getChildWithTagNameIterator("PARAM"))
    {
        ++count;
        if(param->getStringAttribute("id") == "gateThreshold")
        {
            // The default values, as saved by a fresh processor.
            EXPECT_EQ(param->getDoubleAttribute("value"), -70.0);
        }
        if(param->getStringAttribute("id") == "pedalAProfile")
        {
            EXPECT_EQ(param->getDoubleAttribute("value"), 11.0);
        }
    }
    // One PARAM child for each ID in kIds.
    EXPECT_EQ(count, 14);
}

TEST(SavedState, RoundTripRestoresEveryParameterAndTheNextPrepareLoadsTheProfiles)
{
    DrovenmarkAudioProcessor source;
    // pedalAProfile is 4 and pedalBProfile is 17 here; the profile checks below expect those two
    // values.
    const float values[] = {-3.5f,  4.0f, 0.25f, 1.0f,   17.0f, 0.75f, 0.0f,
                            -55.0f, 0.0f, 0.3f,  -40.0f, 2.5f,  2.0f,  6.0f};
    for(size_t i = 0; i < 14; ++i)
        setParameter(source, kIds[i], values[i]);
    juce::MemoryBlock block;
    source.getStateInformation(block);

    DrovenmarkAudioProcessor restored;
    restored.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    for(size_t i = 0; i < 14; ++i)
        EXPECT_NEAR(rawParameter(restored, kIds[i]), values[i], 1e-4f) << kIds[i];
    // Not prepared: only recorded.
    EXPECT_EQ(restored.getRequestedProfile(0), 4);
    EXPECT_EQ(restored.getRequestedProfile(1), 17);
    // −1 means no profile has been loaded yet.
    EXPECT_EQ(restored.getLoadedProfile(0), -1);

    // Preparing turns the recorded choices into loaded profiles.
    restored.prepareToPlay(48000.0, 512);
    EXPECT_EQ(restored.getLoadedProfile(0), 4);
    EXPECT_EQ(restored.getLoadedProfile(1), 17);
}

TEST(SavedState, UnreadableBlocksChangeNothingAndQueueNothing)
{
    DrovenmarkAudioProcessor p;
    setParameter(p, "mid", 3.0f);
    p.prepareToPlay(48000.0, 512);
    // Waits up to 20 s, so the model taken next is the installed one and no load is in flight
    // before the bad restores.
    ASSERT_TRUE(p.waitForPendingModelLoads(20000));
    auto* model = p.getActiveModel(0, 0);

    const char garbage[] = "this is not a state block at all";
    juce::MemoryBlock noMagic;
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("PARAMS"), noMagic);
    // Flipping bits in the first byte breaks the magic while the XML after it stays valid.
    static_cast<char*>(noMagic.getData())[0] ^= 0x55;
    // Four rejects in turn: null data, zero length, text with no header, and a header whose magic
    // does not match.
    p.setStateInformation(nullptr, 0);
    p.setStateInformation(garbage, 0);
    p.setStateInformation(garbage, sizeof(garbage));
    p.setStateInformation(noMagic.getData(), static_cast<int>(noMagic.getSize()));

    EXPECT_FLOAT_EQ(rawParameter(p, "mid"), 3.0f);
    // A zero time-out succeeds only when nothing is pending, so this shows none of the bad
    // restores queued a load.
    EXPECT_TRUE(p.waitForPendingModelLoads(0));
    EXPECT_EQ(p.getActiveModel(0, 0), model);
}

TEST(SavedState, AnyRootElementIsAcceptedAsTheTree)
{
    DrovenmarkAudioProcessor p;
    // The root tag is not checked; PARAM children are read whatever the root is called.
    juce::XmlElement root("SOMETHING_ELSE");
    auto* param = root.createNewChildElement("PARAM");
    param->setAttribute("id", "output");
    param->setAttribute("value", -7.5);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(root, block);
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_FLOAT_EQ(rawParameter(p, "output"), -7.5f);
}

// Restoring while prepared rebuilds both pedals even when their profiles are unchanged.
TEST(SavedState, RestoreWhilePreparedRebuildsBothPedals)
{
    if(!profilesLoadable())
        GTEST_SKIP() << "the WaveNet parser is not registered yet";
    DrovenmarkAudioProcessor p;
    p.prepareToPlay(44100.0, 512);
    juce::MemoryBlock block;
    p.getStateInformation(block);
    auto* oldA = p.getActiveModel(0, 0);
    auto* oldB = p.getActiveModel(1, 1);
    // Restores the block just saved, so no profile value changes.
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_TRUE(p.waitForPendingModelLoads(20000));
    // New model pointers show both pedals were rebuilt rather than kept.
    EXPECT_NE(p.getActiveModel(0, 0), oldA);
    EXPECT_NE(p.getActiveModel(1, 1), oldB);
    // 11 and 7 are the profiles the default state saved for pedal A and pedal B.
    EXPECT_EQ(p.getLoadedProfile(0), 11);
    EXPECT_EQ(p.getLoadedProfile(1), 7);
}
} // namespace
