// The editor's images and fonts: embedded first, then files of the same name in four folders on disk.
#include "EmbeddedResources.h"
#include "PluginEditor.h"

#include <cstring>

namespace
{
// Whether the bytes open like a TrueType or OpenType font (or collection). JUCE 7's FreeType path
// dereferences a null face when handed anything else, so nothing else reaches it.
bool looksLikeFontData(const void* data, size_t size)
{
    if(data == nullptr || size < 12)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const unsigned char signatures[][4] = {
        {0, 1, 0, 0}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'}, {'t', 't', 'c', 'f'}};
    for(const auto& signature : signatures)
        if(std::memcmp(bytes, signature, 4) == 0)
            return true;
    return false;
}

// The typeface the font system makes of the bytes, or null when they are no font. JUCE 7 hands back a
// typeface object even for data it cannot read; such a typeface has no family name and draws nothing.
juce::Typeface::Ptr usableTypeface(const void* data, size_t size)
{
    if(!looksLikeFontData(data, size))
        return nullptr;
    auto typeface = juce::Typeface::createSystemTypefaceFor(data, size);
    return typeface != nullptr && typeface->getName().isNotEmpty() ? typeface : nullptr;
}
} // namespace

void DrovenmarkAudioProcessorEditor::loadImages()
{
    backgroundImage = loadImageAsset("background_new.png");
    knobStripImage = loadImageAsset("orangeknob101.png");
    footswitchStripImage = loadImageAsset("pedal_toggle.png");
    lightStripImage = loadImageAsset("light.png");
    leftArrowImage = loadImageAsset("lefty.png");
    leftArrowHoverImage = loadImageAsset("lefty_hover.png");
    leftArrowDownImage = loadImageAsset("lefty_clicked.png");
    rightArrowImage = loadImageAsset("righty.png");
    rightArrowHoverImage = loadImageAsset("righty_hover.png");
    rightArrowDownImage = loadImageAsset("righty_clicked.png");
    infoImage = loadImageAsset("info.png");
    infoDownImage = loadImageAsset("info_clicked.png");
    aboutImage = loadImageAsset("about.png");
}

void DrovenmarkAudioProcessorEditor::loadFonts()
{
    robotoTypeface = loadTypefaceAsset("Roboto-Regular.ttf");
    michromaTypeface = loadTypefaceAsset("Michroma-Regular.ttf");
    bloodHoundTypeface = loadTypefaceAsset("TG-BloodHound.ttf");
}

juce::Image DrovenmarkAudioProcessorEditor::loadImageAsset(const juce::String& fileName) const
{
    // An embedded file that is not an image (a font, a profile) decodes to nothing, and the disk is tried.
    const auto embedded = drovenmark::findEmbeddedResource(fileName.toRawUTF8());
    if(embedded.isValid())
        if(auto image = juce::ImageCache::getFromMemory(embedded.data, embedded.size); image.isValid())
            return image;
    return juce::ImageFileFormat::loadFrom(findResourceFile(fileName));
}

juce::Typeface::Ptr DrovenmarkAudioProcessorEditor::loadTypefaceAsset(const juce::String& fileName) const
{
    // Any embedded file of that name is taken as font data, and the disk is then not consulted.
    const auto embedded = drovenmark::findEmbeddedResource(fileName.toRawUTF8());
    if(embedded.isValid())
        return usableTypeface(embedded.data, static_cast<size_t>(embedded.size));

    const auto file = findResourceFile(fileName);
    juce::MemoryBlock bytes;
    if(file.existsAsFile() && file.loadFileAsData(bytes))
        return usableTypeface(bytes.getData(), bytes.getSize());
    return nullptr;
}

juce::File DrovenmarkAudioProcessorEditor::findResourceFile(const juce::String& fileName) const
{
    return findResourceFileIn(fileName, juce::File::getSpecialLocation(juce::File::currentExecutableFile),
                              juce::File::getCurrentWorkingDirectory());
}

juce::File DrovenmarkAudioProcessorEditor::findResourceFileIn(const juce::String& fileName,
                                                              const juce::File& executable,
                                                              const juce::File& workingDirectory)
{
    const juce::File candidates[] = {
        executable.getSiblingFile("Resources").getChildFile(fileName),
        executable.getParentDirectory().getSiblingFile("Resources").getChildFile(fileName),
        workingDirectory.getChildFile("Resources").getChildFile(fileName),
        workingDirectory.getChildFile("DROVENMARK3_JUCE").getChildFile("Resources").getChildFile(fileName),
    };
    for(const auto& candidate : candidates)
        if(candidate.existsAsFile())
            return candidate;
    return {};
}
