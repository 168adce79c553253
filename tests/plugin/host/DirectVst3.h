#pragma once

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <memory>
#include <vector>

struct _XDisplay;

namespace drovenmark_host
{
/**
 * A bundle's module loaded by this host itself, below JUCE's hosting, for the checks that need what JUCE's
 * hosting decides on its own: which objects the plug-in gets from its host (see DirectInstance).
 * Trap: the library stays loaded after ModuleExit (a module's X error handler may still be installed).
 */
class DirectModule
{
public:
    // The module, or null with the reason in `error`.
    static std::unique_ptr<DirectModule> load(const juce::File& bundle, juce::String& error);
    ~DirectModule();

    Steinberg::IPluginFactory* factory() const { return pluginFactory; }

private:
    DirectModule(void* library, Steinberg::IPluginFactory* factory);

    void* library;
    Steinberg::IPluginFactory* pluginFactory;
};

// Where a host answers the IRunLoop it gives a plug-in's window.
enum class LoopAnswer
{
    handlerAndFrame, // one host object per instance is both the component handler and the view's frame
                     // (Ardour 7)
    frameOnly,       // only the view's frame, a host object of its own (JUCE 7.0.5's hosting)
};

/**
 * One instance of the module's audio effect (component and controller, connected) and its editor in an X
 * window of the host's, hosted as Ardour 7 does it: one host object per instance is both the controller's
 * component handler (set before the two are connected) and the view's frame, and both answer the IRunLoop the
 * host gives the instance's window. With LoopAnswer::frameOnly the view's frame is an object of its own and
 * is the only one that answers the loop, as in hosts built on JUCE 7.0.5's hosting. It records the parameter
 * edits the controller reports.
 * Trap: message thread only; `display` must outlive the instance.
 */
class DirectInstance final : public Steinberg::Vst::IComponentHandler, public Steinberg::IPlugFrame
{
public:
    // A new instance whose window gets `loop`, or null with the reason in `error`.
    static std::unique_ptr<DirectInstance> create(const DirectModule& module,
                                                  Steinberg::Linux::IRunLoop* loop, LoopAnswer answer,
                                                  juce::String& error);
    // Removes the editor, disconnects and terminates both parts: the host deleting the plug-in.
    ~DirectInstance();

    // Opens the editor in a new window of the host's at x, y on the screen, mapped; false when it cannot.
    bool openEditor(_XDisplay* display, int x, int y);
    // Removes the editor and destroys its window, as a host closes a plug-in window; the instance stays.
    void closeEditor() { removeEditor(); }
    unsigned long window() const { return hostWindow; }
    // Maps or unmaps the host's window around the editor, as a host shows or closes its plug-in window.
    void showWindow(bool show);

    // The controller's ID of the parameter with this title; -1 when there is none.
    Steinberg::int64 parameterId(const juce::String& title) const;
    // How many times the controller reported an edit of the parameter, and its value the last time.
    int editCount(Steinberg::Vst::ParamID id) const;
    double lastEdit(Steinberg::Vst::ParamID id) const;

    // IComponentHandler
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }
    // IPlugFrame
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view,
                                             Steinberg::ViewRect* newSize) override;
    // FUnknown, for both: the host object lives as long as this C++ object.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    class SeparateFrame;

    DirectInstance(Steinberg::Vst::IComponent* component, Steinberg::Vst::IEditController* controller,
                   Steinberg::Linux::IRunLoop* loop, LoopAnswer answer);
    void removeEditor();

    Steinberg::Vst::IComponent* component;
    Steinberg::Vst::IEditController* controller;
    Steinberg::Linux::IRunLoop* loop;
    const LoopAnswer answer;
    std::unique_ptr<SeparateFrame> separateFrame; // the view's frame with LoopAnswer::frameOnly
    bool connected = false;
    Steinberg::IPlugView* view = nullptr;
    _XDisplay* display = nullptr;
    unsigned long hostWindow = 0;
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> edits;

    JUCE_DECLARE_NON_COPYABLE(DirectInstance)
};
} // namespace drovenmark_host
