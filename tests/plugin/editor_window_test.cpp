// The editor window on the real processor: layout at several sizes, resize rules, z-order, bindings, the
// profile arrows' gestures, footswitches and lights, and the info button.
#include "support/EditorHarness.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <typeinfo>

namespace
{
using Bounds = juce::Rectangle<int>;
using Access = EditorTestAccess;

// Takes the plug-in's own editor type from createEditor; if the cast fails, the base pointer still
// owns the object and deletes it on return.
std::unique_ptr<DrovenmarkAudioProcessorEditor> openEditor(DrovenmarkAudioProcessor& p)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
    auto* ours = dynamic_cast<DrovenmarkAudioProcessorEditor*>(editor.get());
    EXPECT_NE(ours, nullptr) << "createEditor returns the plug-in's own editor";
    if(ours == nullptr)
        return nullptr;
    // Ownership moves from the base-typed pointer to the derived one only after the cast
    // succeeded, so the object has exactly one owner at each point.
    editor.release();
    return std::unique_ptr<DrovenmarkAudioProcessorEditor>(ours);
}

// Every child at the design size, from the layout table (the lights round 411.55 and 96.9 to 412 and 97).
const std::map<std::string, Bounds> kAt1000x800 = {
    {"toneSlider", {369, 67, 56, 56}},
    {"midSlider", {472, 67, 56, 56}},
    {"shapeSlider", {568, 67, 56, 56}},
    {"inputSlider", {166, 174, 128, 128}},
    {"gateThresholdSlider", {344, 174, 128, 128}},
    {"tightSlider", {534, 174, 128, 128}},
    {"outputSlider", {708, 175, 128, 128}},
    {"pedalAMixSlider", {198, 388, 128, 128}},
    {"pedalBMixSlider", {672, 384, 128, 128}},
    {"pedalAPrevButton", {118, 546, 67, 29}},
    {"pedalANextButton", {334, 546, 68, 29}},
    {"pedalBPrevButton", {592, 546, 67, 29}},
    {"pedalBNextButton", {808, 546, 68, 29}},
    {"pedalAFootswitch", {230, 643, 66, 71}},
    {"pedalBFootswitch", {703, 643, 66, 71}},
    {"pedalALight", {412, 420, 97, 93}},
    {"pedalBLight", {493, 420, 97, 93}},
    {"infoButton", {144, 150, 32, 32}},
    {"pedalAProfileBox", {192, 534, 136, 70}},
    {"pedalBProfileBox", {666, 534, 136, 70}},
};

// At 0.75 the halves round away from zero (124.5 gives 125).
const std::map<std::string, Bounds> kAt750x600 = {
    {"toneSlider", {277, 50, 42, 42}},           {"midSlider", {354, 50, 42, 42}},
    {"shapeSlider", {426, 50, 42, 42}},          {"inputSlider", {125, 131, 96, 96}},
    {"gateThresholdSlider", {258, 131, 96, 96}}, {"tightSlider", {401, 131, 96, 96}},
    {"outputSlider", {531, 131, 96, 96}},        {"pedalAMixSlider", {149, 291, 96, 96}},
    {"pedalBMixSlider", {504, 288, 96, 96}},     {"pedalAPrevButton", {89, 410, 50, 22}},
    {"pedalANextButton", {251, 410, 51, 22}},    {"pedalBPrevButton", {444, 410, 50, 22}},
    {"pedalBNextButton", {606, 410, 51, 22}},    {"pedalAFootswitch", {173, 482, 50, 53}},
    {"pedalBFootswitch", {527, 482, 50, 53}},    {"pedalALight", {309, 315, 73, 70}},
    {"pedalBLight", {369, 315, 73, 70}},         {"infoButton", {108, 113, 24, 24}},
    {"pedalAProfileBox", {144, 401, 102, 53}},   {"pedalBProfileBox", {500, 401, 102, 53}},
};

// At 1.001 some products cross a half (568.568 gives 569) and others do not (369.369 stays 369).
const std::map<std::string, Bounds> kAt1001x801 = {
    {"toneSlider", {369, 67, 56, 56}},
    {"midSlider", {472, 67, 56, 56}},
    {"shapeSlider", {569, 67, 56, 56}},
    {"inputSlider", {166, 174, 128, 128}},
    {"gateThresholdSlider", {344, 174, 128, 128}},
    {"tightSlider", {535, 174, 128, 128}},
    {"outputSlider", {709, 175, 128, 128}},
    {"pedalAMixSlider", {198, 388, 128, 128}},
    {"pedalBMixSlider", {673, 384, 128, 128}},
    {"pedalAPrevButton", {118, 547, 67, 29}},
    {"pedalANextButton", {334, 547, 68, 29}},
    {"pedalBPrevButton", {593, 547, 67, 29}},
    {"pedalBNextButton", {809, 547, 68, 29}},
    {"pedalAFootswitch", {230, 644, 66, 71}},
    {"pedalBFootswitch", {704, 644, 66, 71}},
    {"pedalALight", {412, 421, 97, 93}},
    {"pedalBLight", {493, 421, 97, 93}},
    {"infoButton", {144, 150, 32, 32}},
    {"pedalAProfileBox", {192, 535, 136, 70}},
    {"pedalBProfileBox", {667, 535, 136, 70}},
};

const std::map<std::string, Bounds> kAt1500x1200 = {
    {"toneSlider", {554, 101, 84, 84}},
    {"midSlider", {708, 101, 84, 84}},
    {"shapeSlider", {852, 101, 84, 84}},
    {"inputSlider", {249, 261, 192, 192}},
    {"gateThresholdSlider", {516, 261, 192, 192}},
    {"tightSlider", {801, 261, 192, 192}},
    {"outputSlider", {1062, 263, 192, 192}},
    {"pedalAMixSlider", {297, 582, 192, 192}},
    {"pedalBMixSlider", {1008, 576, 192, 192}},
    {"pedalAPrevButton", {177, 819, 101, 44}},
    {"pedalANextButton", {501, 819, 102, 44}},
    {"pedalBPrevButton", {888, 819, 101, 44}},
    {"pedalBNextButton", {1212, 819, 102, 44}},
    {"pedalAFootswitch", {345, 965, 99, 107}},
    {"pedalBFootswitch", {1055, 965, 99, 107}},
    {"pedalALight", {617, 631, 145, 140}},
    {"pedalBLight", {739, 631, 145, 140}},
    {"infoButton", {216, 225, 48, 48}},
    {"pedalAProfileBox", {288, 801, 204, 105}},
    {"pedalBProfileBox", {999, 801, 204, 105}},
};

// A copy of a table with every rectangle moved by (dx, dy), for sizes where the design keeps its
// scale and is only centred.
std::map<std::string, Bounds> shifted(const std::map<std::string, Bounds>& table, int dx, int dy)
{
    auto result = table;
    for(auto& [name, bounds] : result)
        bounds.translate(dx, dy);
    return result;
}

// One size to lay out, with the scale, the offsets and the bounds of every child expected there.
struct LayoutCase
{
    int width, height;
    float scale;
    int offsetX, offsetY;
    std::map<std::string, Bounds> children;
};

TEST(EditorWindow, LaysOutEveryChildAtEachSize)
{
    // The scale follows the tighter side: 1500x800 stays at 1.0 because the height allows no more,
    // and the spare width becomes an offset.
    const LayoutCase cases[] = {
        {1000, 800, 1.0f, 0, 0, kAt1000x800},
        {750, 600, 0.75f, 0, 0, kAt750x600},
        // Wider than the design: centred with the whole extra width split (1500 - 1000) / 2.
        {1500, 800, 1.0f, 250, 0, shifted(kAt1000x800, 250, 0)},
        // One pixel of the 201 spare rows is lost to the integer division.
        {1000, 1001, 1.0f, 0, 100, shifted(kAt1000x800, 0, 100)},
        {1001, 801, 1.001f, 0, 0, kAt1001x801},
        {1500, 1200, 1.5f, 0, 0, kAt1500x1200},
    };
    DrovenmarkAudioProcessor p;
    auto editor = openEditor(p);
    ASSERT_NE(editor, nullptr);
    for(const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + "x" + juce::String(c.height));
        // The layout itself is tested here, so the constrainer is bypassed (Component::setSize).
        editor->juce::Component::setSize(c.width, c.height);
        // The size must be taken as asked before the layout checks mean anything.
        ASSERT_EQ(editor->getWidth(), c.width);
        EXPECT_EQ(Access::uiScale(*editor), c.scale);
        EXPECT_EQ(Access::offsetX(*editor), c.offsetX);
        EXPECT_EQ(Access::offsetY(*editor), c.offsetY);
        // Every child the editor lists must be in the table; at() throws on a name the table
        // lacks, and gtest fails the test on that exception.
        for(const auto& child : Access::layoutChildren(*editor))
            EXPECT_EQ(child.component->getBounds(), c.children.at(child.name)) << child.name;
        // The overlay covers the whole window, offsets included, not just the scaled design area.
        EXPECT_EQ(Access::overlay(*editor).getBounds(), editor->getLocalBounds());
    }
}

TEST(EditorWindow, OpensAtTheDesignSizeWithAFixedRatioBetweenItsLimits)
{
    DrovenmarkAudioProcessor p;
    EXPECT_TRUE(p.hasEditor());
    auto editor = openEditor(p);
    ASSERT_NE(editor, nullptr);
    // 1000x800 is the design size; the limits below span 0.75 to 2 times it at the 1.25 ratio.
    EXPECT_EQ(editor->getBounds(), Bounds(0, 0, 1000, 800));
    EXPECT_TRUE(editor->isOpaque());
    EXPECT_TRUE(editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getFixedAspectRatio(), 1.25);
    EXPECT_EQ(constrainer->getMinimumWidth(), 750);
    EXPECT_EQ(constrainer->getMinimumHeight(), 600);
    EXPECT_EQ(constrainer->getMaximumWidth(), 2000);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1600);

    // Resizes through the editor's own bounds rules, as the corner and a host do.
    struct
    {
        Bounds asked, got;
    } const resizes[] = {
        {{0, 0, 1500, 1200}, {0, 0, 1500, 1200}},
        {{0, 0, 3000, 2400}, {0, 0, 2000, 1600}},
        {{0, 0, 400, 320}, {0, 0, 750, 600}},
    };
    for(const auto& r : resizes)
    {
        // 3000x2400 clamps to the 2000x1600 maximum and 400x320 to the 750x600 minimum, both
        // keeping the 1.25 ratio.
        editor->setBoundsConstrained(r.asked);
        EXPECT_EQ(editor->getBounds(), r.got) << r.asked.toString().toStdString();
    }
    EXPECT_TRUE(Access::timerRunning(*editor));
    EXPECT_EQ(Access::timerInterval(*editor), 41) << "24 Hz";
}

TEST(EditorWindow, ChildrenStackWithTheOverlayOnTop)
{
    DrovenmarkAudioProcessor p;
    auto editor = openEditor(p);
    ASSERT_NE(editor, nullptr);
    // The stacking order the editor intends for its own children, back to front.
    const auto expected = Access::ownChildrenInZOrder(*editor);
    // Keeps only the editor's own children from getChildren, in their current back-to-front order,
    // so any other child does not disturb the comparison.
    auto ownChildren = [&]
    {
        std::vector<juce::Component*> order;
        for(auto* child : editor->getChildren())
            if(std::find(expected.begin(), expected.end(), child) != expected.end())
                order.push_back(child);
        return order;
    };
    EXPECT_EQ(ownChildren(), expected);

    auto& overlay = Access::overlay(*editor);
    auto& info = Access::infoButton(*editor);
    EXPECT_FALSE(overlay.isVisible());
    // Another child moved above the hidden overlay: showing it must bring it to the front, and so must a
    // resize while it is shown.
    Access::profileBox(*editor, 1).toFront(false);
    // Checks the reordering took effect, so the checks after the click show the overlay being
    // brought back up.
    ASSERT_NE(ownChildren().back(), &overlay);
    info.triggerClick();
    // The click's effect is awaited by pumping messages, so it may arrive asynchronously.
    ASSERT_TRUE(drovenmark_test::pumpUntil([&] { return overlay.isVisible(); }));
    EXPECT_EQ(ownChildren().back(), &overlay);
    Access::profileBox(*editor, 1).toFront(false);
    editor->setSize(1500, 1200);
    // The resize must also stretch the overlay over the new window while keeping it on top.
    EXPECT_EQ(overlay.getBounds(), Bounds(0, 0, 1500, 1200));
    EXPECT_EQ(ownChildren().back(), &overlay);
    info.triggerClick();
    ASSERT_TRUE(drovenmark_test::pumpUntil([&] { return !overlay.isVisible(); }));
}

TEST(EditorWindow, ControlsAreBoundToTheirParameters)
{
    DrovenmarkAudioProcessor p;
    auto editor = openEditor(p);
    ASSERT_NE(editor, nullptr);
    // The rotary sweep runs from 1.25π to 2.75π, that is 1.5π or 270 degrees.
    const float start = juce::MathConstants<float>::pi * 1.25f;
    const float end = juce::MathConstants<float>::pi * 2.75f;
    for(const auto& [id, slider] : Access::boundSliders(*editor))
    {
        SCOPED_TRACE(id);
        auto* parameter = p.apvts.getParameter(id);
        ASSERT_NE(parameter, nullptr);
        // A normalised 0.8 is compared with the slider value in parameter units, within 0.1% of
        // the parameter's range.
        parameter->setValueNotifyingHost(0.8f);
        EXPECT_NEAR(slider->getValue(), parameter->convertFrom0to1(0.8f),
                    1e-3 * parameter->getNormalisableRange().getRange().getLength());
        EXPECT_EQ(slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ(slider->getTextBoxPosition(), juce::Slider::NoTextBox);
        const auto rotary = slider->getRotaryParameters();
        EXPECT_EQ(rotary.startAngleRadians, start);
        EXPECT_EQ(rotary.endAngleRadians, end);
        EXPECT_TRUE(rotary.stopAtEnd);
        // Only the three top knobs use the outline look and a 180 drag sensitivity; every other
        // bound slider uses the film strip look.
        const bool top = id == "tone" || id == "mid" || id == "shape";
        EXPECT_EQ(Access::drawsWithOutlineLook(*editor, *slider), top);
        EXPECT_EQ(Access::drawsWithFilmStripLook(*editor, *slider), !top);
        if(top)
        {
            EXPECT_EQ(slider->getMouseDragSensitivity(), 180);
        }
    }

    for(int pedal = 0; pedal < 2; ++pedal)
    {
        auto& box = Access::profileBox(*editor, pedal);
        EXPECT_TRUE(Access::drawsWithProfileLook(*editor, box));
        // 19 profiles with item IDs one above their index, since a combo box keeps ID 0 for no
        // selection.
        ASSERT_EQ(box.getNumItems(), 19);
        for(int i = 0; i < 19; ++i)
        {
            EXPECT_EQ(box.getItemId(i), i + 1);
            EXPECT_EQ(box.getItemText(i), DrovenmarkAudioProcessor::getProfileNames()[i]);
        }
        const char* id = pedal == 0 ? "pedalAProfile" : "pedalBProfile";
        // The default profiles are index 11 for pedal A and 7 for pedal B, shown as IDs 12 and 8.
        EXPECT_EQ(box.getSelectedId(), (pedal == 0 ? 11 : 7) + 1);
        // Raw value 3 shows ID 4; choosing ID 17 in the box writes raw 16 back, the same offset of
        // one in each direction.
        drovenmark_test::setParameter(p, id, 3.0f);
        EXPECT_EQ(box.getSelectedId(), 4);
        EXPECT_EQ(Access::profileIndex(*editor, id), 3);
        box.setSelectedId(17, juce::sendNotificationSync);
        EXPECT_EQ(drovenmark_test::rawParameter(p, id), 16.0f);
    }
    // An unknown parameter ID reads as index 0.
    EXPECT_EQ(Access::profileIndex(*editor, "noSuchParameter"), 0);
}

TEST(EditorWindow, ArrowButtonsShowTheirStatesAndFallBackToTheNormalImage)
{
    DrovenmarkAudioProcessor p;
    auto editor = openEditor(p);
    ASSERT_NE(editor, nullptr);
    // The embedded hover image of the left arrow is 68 wide, the normal one 67.
    auto& left = Access::arrow(*editor, 0, false);
    // Different widths show that the hover image is its own and not the normal one reused.
    ASSERT_NE(left.getNormalImage().getWidth(), left.getOverImage().getWidth());
    EXPECT_EQ(left.getNormalImage().getWidth(), 67);
    EXPECT_EQ(left.getOverImage().getWidth(), 68);

    juce::ImageButton button;
    // A small blank image stands for the normal state; the empty images passed for hover and
    // pressed must be replaced by it.
    const juce::Image normal(juce::Image::ARGB, 7, 3, true);
    Access::configureArrowButton(*editor, button, normal, {}, {});
    EXPECT_EQ(button.getOverImage(), normal) << "a missing hover image shows the normal one";
    EXPECT_EQ(button.getDownImage(), normal) << "a missing pressed image shows the normal one";
}

// Records what a parameter tells its listeners: gesture starts and ends, and value changes.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // Events in arrival order, so the test can require exactly begin, set, end.
    std::vector<std::string> events;
    void parameterValueChanged(int, float) override { events.push_back("set"); }
    void parameterGestureChanged(int, bool starting) override
    {
        events.push_back(starting ? "begin" : "end");
    }
};

TEST(EditorWindow, ProfileArrowsStepWithWrapAroundAsOneGesturePerClick)
{
    struct
    {
        int pedal;
        bool next;
        int from, to;
        // Expected normalised value, index / 18 over 19 choices: index 12 gives 12/18 and index 6
        // gives 6/18.
        float normalised;
    } const cases[] = {
        {0, true, 18, 0, 0.0f},         {0, false, 0, 18, 1.0f}, {0, true, 11, 12, 12.0f / 18.0f},
        {1, false, 7, 6, 6.0f / 18.0f}, {1, true, 18, 0, 0.0f},  {1, false, 0, 18, 1.0f},
    };
    DrovenmarkAudioProcessor p;
    auto editor = openEditor(p);
    ASSERT_NE(editor, nullptr);
    for(const auto& c : cases)
    {
        const char* id = c.pedal == 0 ? "pedalAProfile" : "pedalBProfile";
        SCOPED_TRACE(juce::String(id) + " from " + juce::String(c.from) + (c.next ? " next" : " previous"));
        // Set before the listener is added, so this change is not in the log.
        drovenmark_test::setParameter(p, id, static_cast<float>(c.from));
        GestureLog log;
        auto* parameter = p.apvts.getParameter(id);
        parameter->addListener(&log);
        Access::arrow(*editor, c.pedal, c.next).triggerClick();
        // Waits for three events; if they never come, the comparison below reports the shortfall.
        drovenmark_test::pumpUntil([&] { return log.events.size() >= 3; });
        parameter->removeListener(&log);
        // One click is one gesture holding one value change.
        EXPECT_EQ(log.events, (std::vector<std::string>{"begin", "set", "end"}));
        EXPECT_EQ(parameter->getValue(), c.normalised);
        EXPECT_EQ(drovenmark_test::rawParameter(p, id), static_cast<float>(c.to));
        EXPECT_EQ(Access::profileBox(*editor, c.pedal).getSelectedId(), c.to + 1);
    }

    // An ID the tree does not hold: no gesture anywhere, nothing changes.
    GestureLog log;
    for(auto* parameter : p.getParameters())
        parameter->addListener(&log);
    // A step of +1 on an ID the tree lacks, with every parameter listened to.
    Access::stepChoice(*editor, "noSuchParameter", 1);
    for(auto* parameter : p.getParameters())
        parameter->removeListener(&log);
    EXPECT_TRUE(log.events.empty());
}

TEST(EditorWindow, FootswitchFlipsTheBypassAndItsLightFollowsWhileLightsLetClicksThrough)
{
    DrovenmarkAudioProcessor p;
    auto editor = openEditor(p);
    ASSERT_NE(editor, nullptr);
    for(int pedal = 0; pedal < 2; ++pedal)
    {
        const char* id = pedal == 0 ? "pedalABypass" : "pedalBBypass";
        SCOPED_TRACE(id);
        auto& footswitch = Access::footswitch(*editor, pedal);
        auto& light = Access::light(*editor, pedal);
        // A raw value above 0.5 reads as on; footswitch and light must agree with it before any
        // click.
        const bool before = drovenmark_test::rawParameter(p, id) > 0.5f;
        EXPECT_EQ(footswitch.getToggleState(), before);
        EXPECT_EQ(light.getToggleState(), before);

        // A light takes no clicks: the point at its centre belongs to whatever lies beneath.
        const auto centre = light.getBounds().getCentre();
        // getComponentAt at the light's centre must return something else, so a click there
        // reaches what lies under it.
        EXPECT_NE(editor->getComponentAt(centre), &light);
        // Both flags start true, so false values can only come from the call.
        bool self = true, children = true;
        light.getInterceptsMouseClicks(self, children);
        EXPECT_FALSE(self || children);

        footswitch.triggerClick();
        ASSERT_TRUE(drovenmark_test::pumpUntil([&] { return footswitch.getToggleState() != before; }));
        EXPECT_EQ(drovenmark_test::rawParameter(p, id) > 0.5f, !before);
        EXPECT_EQ(light.getToggleState(), !before);

        // A second click restores the starting state and the light follows it back.
        footswitch.triggerClick();
        ASSERT_TRUE(drovenmark_test::pumpUntil([&] { return footswitch.getToggleState() == before; }));
        EXPECT_EQ(light.getToggleState(), before);
    }
}
} // namespace

namespace
{
// Depth first, each parent before its children.
void collectTree(juce::Component& c, std::vector<juce::Component*>& out)
{
    out.push_back(&c);
    for(auto* child : c.getChildren())
        collectTree(*child, out);
}

// The editor and every component inside it, its controls' own parts included.
std::vector<juce::Component*> wholeTree(juce::Component& root)
{
    std::vector<juce::Component*> out;
    collectTree(root, out);
    return out;
}

// Where a click on `c` would put the keyboard focus, as JUCE's mouse-down decides it: nowhere when `c` does
// not grab the focus on a click; otherwise the first component that wants it, from the clicked one, then what
// its focus traverser offers, then the same from each parent in turn.
juce::Component* focusAfterClickOn(juce::Component& c)
{
    // A component that does not grab focus when clicked moves no focus; the test counts that as
    // nowhere.
    if(!c.getMouseClickGrabsKeyboardFocus())
        return nullptr;
    for(auto* at = &c; at != nullptr; at = at->getParentComponent())
    {
        if(at->getWantsKeyboardFocus())
            return at;
        // A traverser may offer a default component even when `at` does not want the focus itself.
        if(auto traverser = at->createKeyboardFocusTraverser())
            if(auto* offered = traverser->getDefaultComponent(at))
                return offered;
    }
    return nullptr;
}
} // namespace

TEST(EditorWindow, LeavesTheKeyboardToTheHost)
{
    DrovenmarkAudioProcessor p;
    auto editor = openEditor(p);
    ASSERT_NE(editor, nullptr);
    // As a host shows it: inside the host's component, which then changes its look (the profile boxes make
    // new text labels when their look changes).
    juce::Component hostWindow;
    hostWindow.addAndMakeVisible(*editor);
    // Changing the parent's look reaches the editor, so the parts made for the new look are
    // checked too.
    juce::LookAndFeel_V3 hostLook;
    hostWindow.setLookAndFeel(&hostLook);

    const auto tree = wholeTree(*editor);
    // More than 21 means the editor and its 20 laid-out children plus their inner parts were all
    // collected.
    EXPECT_GT(tree.size(), 21u);
    for(auto* c : tree)
    {
        // Name and dynamic type identify which component failed.
        SCOPED_TRACE(c->getName() + " " + typeid(*c).name());
        EXPECT_FALSE(c->getWantsKeyboardFocus());
        EXPECT_EQ(focusAfterClickOn(*c), nullptr) << "a click would focus a part of the editor";
    }
    // The editor's own traverser must exist and yet offer none of its components.
    auto traverser = editor->createKeyboardFocusTraverser();
    ASSERT_NE(traverser, nullptr);
    EXPECT_TRUE(traverser->getAllComponents(editor.get()).empty()) << "nothing for Tab to step through";

    // A key that reaches the editor is not used, so the host gets it: Space, the arrows, Return.
    for(const auto& key :
        {juce::KeyPress(juce::KeyPress::spaceKey), juce::KeyPress(juce::KeyPress::upKey),
         juce::KeyPress(juce::KeyPress::downKey), juce::KeyPress(juce::KeyPress::returnKey)})
        EXPECT_FALSE(editor->keyPressed(key)) << key.getTextDescription();
    // Detaches the host look and the editor, so nothing refers to hostLook or hostWindow as the
    // locals are destroyed in reverse order.
    hostWindow.setLookAndFeel(nullptr);
    hostWindow.removeChildComponent(editor.get());
}
