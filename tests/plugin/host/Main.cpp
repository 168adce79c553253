// drovenmark_host: loads a DROVENMARK VST3 bundle as a host does.
//   drovenmark_host check      <bundle.vst3>                  checks the module headless (used by ctest)
//   drovenmark_host render     <bundle.vst3> <out.wav> [sec]  renders a guitar-like signal through it
//   drovenmark_host editor     <bundle.vst3> <out.png>        checks the editor in a window (needs X)
//   drovenmark_host screenshot <bundle.vst3> <out.png>        writes a picture of the editor (needs X)
//   drovenmark_host render-file <bundle.vst3> <in.wav> <out.wav> <block> [index=normalised[@block]]...
//                                                             renders a WAV file offline with the given
//                                                             settings, before the prepare step or with a
//                                                             block
//   drovenmark_host offline-change <bundle.vst3>              offline renders with a profile change at a
//                                                             block are the same every time, changed from
//                                                             that block
//   drovenmark_host idle       <bundle.vst3> [sec] [width]    CPU of an open editor on silence (needs X)
//   drovenmark_host focus      <bundle.vst3>                  clicks in the editor keep the host's keys
//   (needs X)
//   drovenmark_host xerrors    <bundle.vst3> [cycles]         the host's X error handler beside the plug-in,
//   the handler chain in a table of orders, and editors opened, clicked and closed while a window manager
//   destroys their frames (needs X); it runs the last two parts in processes of its own, through the
//   commands xerrors-order <bundle.vst3> <index> and xerrors-survive <bundle.vst3> <cycles>
//   drovenmark_host run-loops  <bundle.vst3>                  editors of several instances under one shared
//   run loop and under a loop per window, one instance deleted beside another's editor (needs X)
#include "EditorChecks.h"
#include "FileRender.h"
#include "FocusCheck.h"
#include "IdleCost.h"
#include "ModuleChecks.h"
#include "OfflineChange.h"
#include "RunLoopChecks.h"
#include "XErrorChecks.h"
#include "XErrorOrders.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// A bundle given as its folder, or as a file inside it (the module binary): the enclosing ".vst3" folder.
juce::File bundleFor(const char* path)
{
    auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    for(auto f = file; f != f.getParentDirectory(); f = f.getParentDirectory())
        if(f.hasFileExtension("vst3"))
            return f;
    return file;
}
} // namespace

int main(int argc, char* argv[])
{
    const juce::String command = argc > 1 ? argv[1] : "";
    // Shuts JUCE down itself (which unloads the module) before it ends.
    if(command == "xerrors-order" && argc == 4)
        return drovenmark_host::runXErrorOrder(bundleFor(argv[2]), juce::String(argv[3]).getIntValue());
    juce::ScopedJuceInitialiser_GUI juce;
    if(command == "check" && argc == 3)
        return drovenmark_host::runModuleChecks(bundleFor(argv[2])) == 0 ? 0 : 1;
    if(command == "render" && (argc == 4 || argc == 5))
    {
        const double seconds = argc == 5 ? juce::String(argv[4]).getDoubleValue() : 4.0;
        return drovenmark_host::renderDemo(bundleFor(argv[2]),
                                           juce::File::getCurrentWorkingDirectory().getChildFile(argv[3]),
                                           seconds > 0.0 ? seconds : 4.0);
    }
    if((command == "editor" || command == "screenshot") && argc == 4)
    {
        const auto png = juce::File::getCurrentWorkingDirectory().getChildFile(argv[3]);
        if(command == "editor")
            return drovenmark_host::runEditorChecks(bundleFor(argv[2]), png) == 0 ? 0 : 1;
        return drovenmark_host::writeEditorScreenshot(bundleFor(argv[2]), png);
    }
    if(command == "render-file" && argc >= 6)
        return drovenmark_host::renderFile(bundleFor(argv[2]), argv[3], argv[4], argv[5], argv + 6,
                                           argv + argc);
    if(command == "offline-change" && argc == 3)
        return drovenmark_host::runOfflineChangeChecks(bundleFor(argv[2])) == 0 ? 0 : 1;
    if(command == "idle" && argc >= 3 && argc <= 5)
        return drovenmark_host::measureIdleEditor(bundleFor(argv[2]),
                                                  argc > 3 ? juce::String(argv[3]).getDoubleValue() : 20.0,
                                                  argc > 4 ? juce::String(argv[4]).getIntValue() : 1250);
    if(command == "focus" && argc == 3)
        return drovenmark_host::runFocusChecks(bundleFor(argv[2])) == 0 ? 0 : 1;
    if(command == "xerrors" && (argc == 3 || argc == 4))
        return drovenmark_host::runXErrorChecks(bundleFor(argv[2]),
                                                argc == 4 ? juce::String(argv[3]).getIntValue() : 1000) == 0
                   ? 0
                   : 1;
    if(command == "xerrors-survive" && argc == 4)
    {
        const int cycles = juce::String(argv[3]).getIntValue();
        return drovenmark_host::runXErrorSurvival(bundleFor(argv[2]), cycles) == 0 ? 0 : 1;
    }
    if(command == "run-loops" && argc == 3)
        return drovenmark_host::runRunLoopChecks(bundleFor(argv[2])) == 0 ? 0 : 1;
    std::cerr
        << "usage: drovenmark_host check <bundle.vst3>\n"
           "       drovenmark_host render <bundle.vst3> <out.wav> [seconds]\n"
           "       drovenmark_host editor <bundle.vst3> <out.png>\n"
           "       drovenmark_host screenshot <bundle.vst3> <out.png>\n"
           "       drovenmark_host render-file <bundle.vst3> <in.wav> <out.wav> <block> [i=v[@block]]...\n"
           "       drovenmark_host offline-change <bundle.vst3>\n"
           "       drovenmark_host idle <bundle.vst3> [seconds] [width]\n"
           "       drovenmark_host focus <bundle.vst3>\n"
           "       drovenmark_host xerrors <bundle.vst3> [cycles]\n"
           "       drovenmark_host run-loops <bundle.vst3>\n";
    return 2;
}
