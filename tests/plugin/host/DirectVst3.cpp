/*
 * A minimal VST3 host for tests: DirectModule opens a bundle's shared object, runs ModuleEntry and
 * keeps its factory. DirectInstance builds the first audio effect class's component and
 * controller, initialises both with one static host application, registers itself as component
 * handler, and then joins their connection points. It opens the editor in an X top-level window of
 * its own, acting as the view's frame, or giving that role to a separate frame object, and it
 * records each performEdit for the queries. LoopAnswer decides which of these objects hands out
 * the run loop.
 */
#include "DirectVst3.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

// Xlib's macros (None, Bool, Status, ...) clash with JUCE's names; it comes after every JUCE header.
#include <X11/Xlib.h>

namespace drovenmark_host
{
namespace
{
using namespace Steinberg;

// The host's application object: its name, nothing made for the plug-in.
class HostApplication final : public Vst::IHostApplication
{
public:
    // Copies the literal with its terminating zero, 16 UTF-16 units, which fits in String128.
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        const char16 text[] = u"drovenmark_host";
        std::memcpy(name, text, sizeof(text));
        return kResultOk;
    }
    // The plug-in cannot get host-made objects from this host; it always gets a null object and
    // kNotImplemented.
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if(FUnknownPrivate::iidEqual(iid, FUnknown_iid) ||
           FUnknownPrivate::iidEqual(iid, Vst::IHostApplication_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The object is a static global that lives for the whole run, so reference counting is a
    // no-op.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

HostApplication hostApplication;

// The pointer returned holds the reference taken by queryInterface, which the caller releases.
template <typename Interface> Interface* queried(FUnknown* object, const TUID iid)
{
    void* found = nullptr;
    if(object == nullptr || object->queryInterface(iid, &found) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(found);
}

// Connects or disconnects the component's and the controller's connection points, both ways.
bool link(Vst::IComponent* component, Vst::IEditController* controller, bool connect)
{
    auto* a = queried<Vst::IConnectionPoint>(component, Vst::IConnectionPoint_iid);
    auto* b = queried<Vst::IConnectionPoint>(controller, Vst::IConnectionPoint_iid);
    // Both sides must have a connection point, and because of &&, b is only linked to a after a
    // accepts b.
    bool ok = a != nullptr && b != nullptr;
    if(ok)
        ok = connect ? a->connect(b) == kResultOk && b->connect(a) == kResultOk
                     : a->disconnect(b) == kResultOk && b->disconnect(a) == kResultOk;
    // Releases the queried references whether or not linking succeeded.
    if(a != nullptr)
        a->release();
    if(b != nullptr)
        b->release();
    return ok;
}
} // namespace

std::unique_ptr<DirectModule> DirectModule::load(const juce::File& bundle, juce::String& error)
{
    // The search under Contents is recursive, so the architecture subfolder need not be named; if
    // several binaries are found, the first one listed is used.
    const auto binaries = bundle.getChildFile("Contents").findChildFiles(juce::File::findFiles, true, "*.so");
    if(binaries.isEmpty())
    {
        error = "no module binary in " + bundle.getFullPathName();
        return nullptr;
    }
    // RTLD_NOW makes unresolved symbols fail here rather than later, and RTLD_LOCAL keeps the
    // plug-in's symbols out of the global namespace.
    void* library = dlopen(binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if(library == nullptr)
    {
        error = dlerror();
        return nullptr;
    }
    using Entry = bool (*)(void*);
    using GetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(library, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactory>(dlsym(library, "GetPluginFactory"));
    // Because of ||, ModuleEntry only runs once both entry points were found, and it receives the
    // library handle.
    if(entry == nullptr || getFactory == nullptr || !entry(library))
    {
        error = "the module has no ModuleEntry or GetPluginFactory, or its ModuleEntry failed";
        return nullptr;
    }
    auto* factory = getFactory();
    if(factory == nullptr)
    {
        error = "GetPluginFactory returned no factory";
        return nullptr;
    }
    return std::unique_ptr<DirectModule>(new DirectModule(library, factory));
}

DirectModule::DirectModule(void* l, IPluginFactory* f) : library(l), pluginFactory(f) {}

DirectModule::~DirectModule()
{
    // The factory reference is released before ModuleExit runs.
    pluginFactory->release();
    if(auto exit = reinterpret_cast<bool (*)()>(dlsym(library, "ModuleExit")))
        exit();
}

// The view's frame as a host object of its own, the only one that answers the window's run loop.
class DirectInstance::SeparateFrame final : public IPlugFrame
{
public:
    explicit SeparateFrame(DirectInstance& i) : instance(i) {}

    // Forwards to the instance, so both kinds of frame resize the same host window.
    tresult PLUGIN_API resizeView(IPlugView* resized, ViewRect* newSize) override
    {
        return instance.resizeView(resized, newSize);
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        using FUnknownPrivate::iidEqual;
        *obj = nullptr;
        // This frame gives out the run loop only when one was supplied, which makes it the only
        // object that answers for it with frameOnly.
        if(iidEqual(iid, FUnknown_iid) || iidEqual(iid, IPlugFrame_iid))
            *obj = static_cast<IPlugFrame*>(this);
        else if(iidEqual(iid, Linux::IRunLoop_iid) && instance.loop != nullptr)
            *obj = instance.loop;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    DirectInstance& instance;
};

std::unique_ptr<DirectInstance> DirectInstance::create(const DirectModule& module, Linux::IRunLoop* loop,
                                                       LoopAnswer answer, juce::String& error)
{
    auto* factory = module.factory();
    // Classes are tried in factory order, skipping non-effects; the first audio effect class
    // decides the result, since any failure to build it breaks out of the loop instead of trying
    // the next class.
    for(int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info{};
        if(factory->getClassInfo(i, &info) != kResultOk ||
           std::strcmp(info.category, kVstAudioEffectClass) != 0)
            continue;
        void* made = nullptr;
        if(factory->createInstance(info.cid, Vst::IComponent_iid, &made) != kResultOk || made == nullptr)
            break;
        auto* component = static_cast<Vst::IComponent*>(made);
        TUID controllerId{};
        made = nullptr;
        // Any failure in this chain terminates and releases the component before breaking out of
        // the loop.
        if(component->initialize(&hostApplication) != kResultOk ||
           component->getControllerClassId(controllerId) != kResultOk ||
           factory->createInstance(controllerId, Vst::IEditController_iid, &made) != kResultOk ||
           made == nullptr)
        {
            component->terminate();
            component->release();
            break;
        }
        // From here the instance owns both parts, so the early returns below let its destructor
        // terminate and release them.
        std::unique_ptr<DirectInstance> instance(
            new DirectInstance(component, static_cast<Vst::IEditController*>(made), loop, answer));
        // As Ardour 7: the handler is set before the two parts are connected.
        if(instance->controller->initialize(&hostApplication) != kResultOk ||
           instance->controller->setComponentHandler(instance.get()) != kResultOk)
        {
            error = "the controller does not initialise";
            return nullptr;
        }
        // Remembered so the destructor only disconnects a pair that was linked.
        instance->connected = link(component, instance->controller, true);
        if(!instance->connected)
        {
            error = "the component and the controller do not connect";
            return nullptr;
        }
        return instance;
    }
    error = "no audio effect class that makes a component and a controller";
    return nullptr;
}

DirectInstance::DirectInstance(Vst::IComponent* c, Vst::IEditController* e, Linux::IRunLoop* l, LoopAnswer a)
    : component(c), controller(e), loop(l), answer(a)
{
    // With frameOnly the view's frame is a separate object, and queryInterface on this object then
    // never answers for the run loop.
    if(answer == LoopAnswer::frameOnly)
        separateFrame = std::make_unique<SeparateFrame>(*this);
}

DirectInstance::~DirectInstance()
{
    // The view goes first, before the controller that made it is terminated; the handler is then
    // cleared, both parts are terminated, and both are released.
    removeEditor();
    if(connected)
        link(component, controller, false);
    controller->setComponentHandler(nullptr);
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
}

bool DirectInstance::openEditor(_XDisplay* d, int x, int y)
{
    // Only one editor at a time: a second call fails while a view exists.
    if(view != nullptr)
        return false;
    view = controller->createView(Vst::ViewType::kEditor);
    if(view == nullptr)
        return false;
    ViewRect size{};
    // Checks are made in order and stop at the first failure; hostWindow is still 0 then, so
    // removeEditor releases the view without calling removed() or destroying a window.
    if(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue ||
       view->setFrame(separateFrame != nullptr ? static_cast<IPlugFrame*>(separateFrame.get()) : this) !=
           kResultOk ||
       view->getSize(&size) != kResultOk || size.getWidth() <= 0 || size.getHeight() <= 0)
    {
        removeEditor();
        return false;
    }
    display = d;
    hostWindow =
        XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(size.getWidth()),
                            static_cast<unsigned>(size.getHeight()), 0, 0, 0);
    XMapWindow(display, hostWindow);
    // The plug-in reaches the window through its own X connection, which would not see requests
    // still queued on this one.
    XSync(display, False);
    if(view->attached(reinterpret_cast<void*>(hostWindow), kPlatformTypeX11EmbedWindowID) != kResultOk)
    {
        removeEditor();
        return false;
    }
    return true;
}

void DirectInstance::removeEditor()
{
    if(view == nullptr)
        return;
    // removed() pairs with attached, which is only tried once the window exists.
    if(hostWindow != 0)
        view->removed();
    // The frame is cleared before release, so the view keeps no pointer to this host.
    view->setFrame(nullptr);
    view->release();
    view = nullptr;
    if(hostWindow != 0)
    {
        XDestroyWindow(display, hostWindow);
        XSync(display, False);
        hostWindow = 0;
    }
}

// A no-op without an editor window; unmapping the top-level hides the editor from the plug-in's
// side.
void DirectInstance::showWindow(bool show)
{
    if(hostWindow == 0)
        return;
    if(show)
        XMapWindow(display, hostWindow);
    else
        XUnmapWindow(display, hostWindow);
    XSync(display, False);
}

int64 DirectInstance::parameterId(const juce::String& title) const
{
    // The first parameter whose UTF-16 title matches wins, and -1 means none; parameter ids are
    // unsigned 32-bit, so -1 cannot clash with a real id.
    for(int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        if(controller->getParameterInfo(i, info) != kResultOk)
            continue;
        const juce::String name(
            juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(info.title)));
        if(name == title)
            return info.id;
    }
    return -1;
}

int DirectInstance::editCount(Vst::ParamID id) const
{
    // edits holds every performEdit in call order.
    return static_cast<int>(
        std::count_if(edits.begin(), edits.end(), [id](const auto& e) { return e.first == id; }));
}

double DirectInstance::lastEdit(Vst::ParamID id) const
{
    // Scanning from the end finds the most recent value; -1.0 is outside the normalised 0..1
    // range, so it marks an id that was never edited.
    for(auto it = edits.rbegin(); it != edits.rend(); ++it)
        if(it->first == id)
            return it->second;
    return -1.0;
}

tresult PLUGIN_API DirectInstance::performEdit(Vst::ParamID id, Vst::ParamValue value)
{
    // Only recorded: the value is not passed on, and the call always succeeds.
    edits.emplace_back(id, value);
    return kResultOk;
}

tresult PLUGIN_API DirectInstance::resizeView(IPlugView* resized, ViewRect* newSize)
{
    // Only the open view may resize, and only with a size while the window exists; the X window is
    // resized and synced before the view hears of it through onSize, whose result is returned.
    if(resized != view || newSize == nullptr || hostWindow == 0)
        return kInvalidArgument;
    XResizeWindow(display, hostWindow, static_cast<unsigned>(newSize->getWidth()),
                  static_cast<unsigned>(newSize->getHeight()));
    XSync(display, False);
    return view->onSize(newSize);
}

tresult PLUGIN_API DirectInstance::queryInterface(const TUID iid, void** obj)
{
    using FUnknownPrivate::iidEqual;
    *obj = nullptr;
    if(iidEqual(iid, FUnknown_iid) || iidEqual(iid, Vst::IComponentHandler_iid))
        *obj = static_cast<Vst::IComponentHandler*>(this);
    else if(iidEqual(iid, IPlugFrame_iid))
        *obj = static_cast<IPlugFrame*>(this);
    else if(iidEqual(iid, Linux::IRunLoop_iid) && loop != nullptr && answer == LoopAnswer::handlerAndFrame)
        *obj = loop;
    return *obj != nullptr ? kResultOk : kNoInterface;
}
} // namespace drovenmark_host
