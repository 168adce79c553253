// Where the editor's images and fonts come from: the embedded table first, then four folders on disk in a
// fixed order, with invalid images and null typefaces when nothing is found.
#include "support/EditorHarness.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <memory>

namespace
{
using Access = EditorTestAccess;
using Editor = DrovenmarkAudioProcessorEditor;

// A scratch folder that is also the working directory while it lives.
class ScratchWorkingDirectory
{
public:
    ScratchWorkingDirectory()
        : previous(juce::File::getCurrentWorkingDirectory()),
          root(juce::File::createTempFile("drovenmark-assets"))
    {
        root.createDirectory();
        root.setAsCurrentWorkingDirectory();
    }
    ~ScratchWorkingDirectory()
    {
        previous.setAsCurrentWorkingDirectory();
        root.deleteRecursively();
    }

    juce::File file(const juce::String& path) const { return root.getChildFile(path); }

    juce::File write(const juce::String& path, const void* data, size_t size) const
    {
        auto f = file(path);
        f.getParentDirectory().createDirectory();
        f.replaceWithData(data, size);
        return f;
    }

private:
    juce::File previous, root;
};

TEST(EditorAssets, DiskFoldersAreSearchedBesideTheExecutableFirst)
{
    ScratchWorkingDirectory scratch;
    const auto executable = scratch.file("DROVENMARK.vst3/Contents/x86_64-linux/DROVENMARK.so");
    const auto workingDirectory = scratch.file("session");
    const juce::File candidates[] = {
        executable.getSiblingFile("Resources/art.png"),             // beside the executable
        scratch.file("DROVENMARK.vst3/Contents/Resources/art.png"), // the bundle's resource folder
        workingDirectory.getChildFile("Resources/art.png"),
        workingDirectory.getChildFile("DROVENMARK3_JUCE/Resources/art.png"),
    };
    struct
    {
        std::vector<int> present;
        int found; // -1: none
    } const cases[] = {{{0, 1, 2, 3}, 0}, {{0, 2}, 0}, {{1, 2, 3}, 1}, {{2, 3}, 2}, {{3}, 3}, {{}, -1}};
    for(const auto& c : cases)
    {
        for(const auto& candidate : candidates)
            candidate.deleteFile();
        juce::String present;
        for(int i : c.present)
        {
            candidates[i].getParentDirectory().createDirectory();
            candidates[i].replaceWithText("x");
            present << i << " ";
        }
        const auto found = Editor::findResourceFileIn("art.png", executable, workingDirectory);
        EXPECT_EQ(found, c.found < 0 ? juce::File() : candidates[c.found]) << "present: " << present;
    }

    // A folder of that name is no asset file.
    for(const auto& candidate : candidates)
        candidate.deleteFile();
    candidates[0].createDirectory();
    candidates[2].replaceWithText("x");
    EXPECT_EQ(Editor::findResourceFileIn("art.png", executable, workingDirectory), candidates[2]);
}

TEST(EditorAssets, EmbeddedAssetsWinAndMissingOnesComeFromDiskOrNowhere)
{
    ScratchWorkingDirectory scratch;
    DrovenmarkAudioProcessor p;
    std::unique_ptr<Editor> editor(dynamic_cast<Editor*>(p.createEditor()));
    ASSERT_NE(editor, nullptr);

    // A disk file of an embedded image's name is not used.
    juce::Image small(juce::Image::ARGB, 5, 5, true);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(small, png);
    scratch.write("Resources/lefty.png", png.getData(), png.getDataSize());
    EXPECT_EQ(Access::loadImageAsset(*editor, "lefty.png").getBounds(), juce::Rectangle<int>(0, 0, 67, 29));
    // Embedded although no member asks for it.
    EXPECT_EQ(Access::loadImageAsset(*editor, "background.png").getBounds(),
              juce::Rectangle<int>(0, 0, 800, 634));
    // Embedded images come from JUCE's cache: two loads share one decoded copy.
    const auto first = Access::loadImageAsset(*editor, "about.png");
    const auto second = Access::loadImageAsset(*editor, "about.png");
    EXPECT_EQ(first.getPixelData(), second.getPixelData());

    // Not embedded: found in the working directory's "Resources" folder, else nothing; the name is exact.
    scratch.write("Resources/probe.png", png.getData(), png.getDataSize());
    EXPECT_EQ(Access::loadImageAsset(*editor, "probe.png").getBounds(), juce::Rectangle<int>(0, 0, 5, 5));
    EXPECT_FALSE(Access::loadImageAsset(*editor, "Probe.png").isValid());
    EXPECT_FALSE(Access::loadImageAsset(*editor, "nowhere.png").isValid());
    scratch.write("Resources/broken.png", "not a png", 9);
    EXPECT_FALSE(Access::loadImageAsset(*editor, "broken.png").isValid());
    // An embedded font asked for as an image decodes to nothing.
    EXPECT_FALSE(Access::loadImageAsset(*editor, "Roboto-Regular.ttf").isValid());

    const auto roboto = Access::loadTypefaceAsset(*editor, "Roboto-Regular.ttf");
    ASSERT_NE(roboto, nullptr);
    EXPECT_EQ(roboto->getName(), "Roboto");
    EXPECT_NE(Access::loadTypefaceAsset(*editor, "Michroma-Regular.ttf"), nullptr);
    EXPECT_NE(Access::loadTypefaceAsset(*editor, "TG-BloodHound.ttf"), nullptr);
    // An embedded image asked for as a font is handed to the font system, which cannot read it.
    EXPECT_EQ(Access::loadTypefaceAsset(*editor, "about.png"), nullptr);
    EXPECT_EQ(Access::loadTypefaceAsset(*editor, "Missing.ttf"), nullptr);
    scratch.write("DROVENMARK3_JUCE/Resources/Disk.ttf", BinaryData::RobotoRegular_ttf,
                  static_cast<size_t>(BinaryData::RobotoRegular_ttfSize));
    const auto disk = Access::loadTypefaceAsset(*editor, "Disk.ttf");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->getName(), "Roboto");
    ASSERT_TRUE(scratch.file("Resources/Empty.ttf").create());
    EXPECT_EQ(Access::loadTypefaceAsset(*editor, "Empty.ttf"), nullptr);
}
} // namespace
