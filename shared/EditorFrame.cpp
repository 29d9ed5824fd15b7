#include "shared/EditorFrame.h"

#include "shared/ProcessorSupport.h"
#include "shared/SorivantaLookAndFeel.h"

#include <optional>

juce::String makeEditorVersionText()
{
    juce::String text ("v0.9.4");

    // The file that holds this code: the plug-in module in a plug-in, the program otherwise.
    const auto module = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto written = module.getLastModificationTime();

    if (written.toMilliseconds() >= 1)
        text << " " << juce::String (juce::CharPointer_UTF8 ("\xc2\xb7")) << " " << written.formatted ("%d %b %H:%M");

    return text;
}

namespace
{
const juce::Identifier fittedWidthProperty ("sorivantaScreenFitWidth");

// The largest width at `aspect` (width over height) that fits roomWidth and whose height fits
// roomHeight.
int largestWidthWithin (double roomWidth, double roomHeight, double aspect)
{
    int width = (int) std::floor (juce::jmin (roomWidth, roomHeight * aspect));
    while (width + 1 <= roomWidth && juce::roundToInt ((width + 1) / aspect) <= roomHeight)
        ++width;
    return width;
}

// Where a host is about to open its window: the display under the mouse, else the primary one, less
// the room for the host's title bar and frame (nothing without a display).
std::optional<juce::Rectangle<int>> roomForAHostWindow()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (displays.displays.isEmpty())
        return std::nullopt;
    const auto mouse = juce::Desktop::getMousePosition();
    const juce::Displays::Display* display = displays.getPrimaryDisplay();
    for (const auto& d : displays.displays)
    {
        if (d.totalArea.contains (mouse))
        {
            display = &d;
            break;
        }
    }
    return display->userArea.reduced (editorframe::hostFrameEdgeRoom, editorframe::hostTitleBarRoom);
}
} // namespace

void setUpScalableEditor (juce::AudioProcessorEditor& editor, juce::AudioProcessorValueTreeState& state,
                          int designWidth, int designHeight)
{
    editor.setResizable (true, true);

    // The limits go on the constrainer directly: setResizeLimits would resize the editor at once
    // and overwrite the stored width before it is read.
    if (auto* constrainer = editor.getConstrainer())
    {
        constrainer->setFixedAspectRatio ((double) designWidth / (double) designHeight);
        constrainer->setSizeLimits (designWidth * 3 / 4, designHeight * 3 / 4, designWidth * 2, designHeight * 2);
    }

    // A damaged project or a hand-edited preset can carry any width; the window opens within its
    // limits. Nothing usable stored (absent, not a number, zero or negative) is the design size.
    const int stored = [&state]
    {
        const auto locked = processorsupport::lockStateTree();
        return getStoredEditorWidth (state);
    }();
    const int minWidth = designWidth * 3 / 4;
    const int limited = stored > 0 ? juce::jlimit (minWidth, designWidth * 2, stored) : designWidth;
    if (limited != stored)
    {
        const auto locked = processorsupport::lockStateTree();
        state.state.setProperty ("editorWidth", limited, nullptr);
    }

    // A host places its window by the editor's first size (a VST3 host asks the view for it before
    // anything is on screen), so that size already fits the display the window will open on. It is
    // not stored: the stored width stays for a larger screen. The standalone program's window is its
    // own, which ScreenFit fits and moves once it is on the screen.
    int width = limited;
    if (editor.processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
    {
        if (const auto room = roomForAHostWindow())
        {
            const double aspect = (double) designWidth / (double) designHeight;
            const int fitting = juce::jmax (minWidth, largestWidthWithin (room->getWidth(), room->getHeight(), aspect));
            if (fitting < width)
            {
                width = fitting;
                editor.getProperties().set (fittedWidthProperty, width);
            }
        }
    }
    editor.setSize (width, juce::roundToInt ((double) width * designHeight / designWidth));
}

void scaleContentToEditor (juce::AudioProcessorEditor& editor, juce::Component& content,
                           juce::AudioProcessorValueTreeState& state, int designWidth, int designHeight)
{
    const float scale = juce::jmin ((float) editor.getHeight() / (float) designHeight,
                                    (float) editor.getWidth() / (float) designWidth);

    // A zero scale has no inverse; an empty window simply keeps the last transform.
    if (scale > 0.0f)
        content.setTransform (juce::AffineTransform::scale (scale));

    content.setBounds (0, 0, designWidth, designHeight);

    const int width = editor.getWidth();

    if (width < 1 || width == ScreenFit::fittedWidth (editor))
        return;

    editor.getProperties().remove (fittedWidthProperty);
    const auto locked = processorsupport::lockStateTree();
    if (width != getStoredEditorWidth (state))
        state.state.setProperty ("editorWidth", width, nullptr);
}

ScreenFit::ScreenFit (juce::AudioProcessorEditor& editorToFit) : editor (editorToFit)
{
    editor.addComponentListener (this);
}

ScreenFit::~ScreenFit()
{
    cancelPendingUpdate();
    editor.removeComponentListener (this);
}

int ScreenFit::fittedWidth (juce::Component& e)
{
    return e.getProperties().getWithDefault (fittedWidthProperty, 0);
}

void ScreenFit::componentParentHierarchyChanged (juce::Component&)
{
    // Later: a host that is attaching the view or a window being put on the desktop is in the middle
    // of a call that a resize request would re-enter.
    auto* peer = editor.getPeer();
    if (peer != nullptr && peer != peerFitted)
        triggerAsyncUpdate();
    peerFitted = peer;
}

void ScreenFit::handleAsyncUpdate()
{
    auto* peer = editor.getPeer();
    auto* constrainer = editor.getConstrainer();
    if (peer == nullptr || constrainer == nullptr || constrainer->getFixedAspectRatio() <= 0.0)
        return;

    auto* window = editor.getTopLevelComponent();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());
    if (display == nullptr || editor.getWidth() < 1)
        return;

    // Everything the window adds around the editor: its frame, a title bar, a notice above it.
    const auto frame = peer->getFrameSizeIfPresent() ? *peer->getFrameSizeIfPresent() : juce::BorderSize<int>();
    const auto editorInWindow = window->getLocalArea (&editor, editor.getLocalBounds());
    const double scale = (double) editorInWindow.getWidth() / editor.getWidth();
    const auto area = display->userArea;
    const double roomWidth = (area.getWidth() - frame.getLeftAndRight() - (window->getWidth() - editorInWindow.getWidth())) / scale;
    const double roomHeight = (area.getHeight() - frame.getTopAndBottom() - (window->getHeight() - editorInWindow.getHeight())) / scale;

    const double aspect = constrainer->getFixedAspectRatio();
    const int width = juce::jmax (constrainer->getMinimumWidth(), largestWidthWithin (roomWidth, roomHeight, aspect));
    if (width >= editor.getWidth())
        return;

    editor.getProperties().set (fittedWidthProperty, width);
    editor.setSize (width, juce::roundToInt (width / aspect));

    // A window of its own (the standalone program's) goes where all of it shows; a host places its
    // own window.
    if (dynamic_cast<juce::TopLevelWindow*> (window) != nullptr)
        window->setBounds (window->getBounds().constrainedWithin (frame.subtractedFrom (area)));
}

void fillChoiceItems (juce::ComboBox& box, juce::AudioProcessorValueTreeState& state, const juce::String& parameterId)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (parameterId));

    if (choice == nullptr)
        return;

    for (int i = 0; i < choice->choices.size(); ++i)
        if (choice->choices[i].isNotEmpty())
            box.addItem (choice->choices[i], i + 1);
}

void setUpChoiceControl (juce::Component& content, juce::AudioProcessorValueTreeState& state, juce::Label& caption,
                         const juce::String& captionText, juce::ComboBox& box, const juce::String& parameterId,
                         const juce::String& tooltip,
                         std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment)
{
    styleCaptionLabel (caption, captionText);
    caption.setJustificationType (juce::Justification::centredLeft);
    content.addAndMakeVisible (caption);
    fillChoiceItems (box, state, parameterId);
    box.setTooltip (tooltip);
    content.addAndMakeVisible (box);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, parameterId, box);
}

void setUpRotaryKnob (juce::Component& content, juce::AudioProcessorValueTreeState& state, juce::Slider& knob,
                      void (*styleSlider) (juce::Slider&), juce::Label& caption, const juce::String& captionText,
                      const juce::String& parameterId, const juce::String& tooltip,
                      std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment)
{
    // On the content first: the text box is made by the look-and-feel the slider sees then.
    content.addAndMakeVisible (knob);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 52, 15);
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.2f, juce::MathConstants<float>::pi * 2.8f, true);
    styleSlider (knob);
    styleCaptionLabel (caption, captionText);
    knob.setTooltip (tooltip);
    content.addAndMakeVisible (caption);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, knob);
}

void setUpKeyStabilityRow (juce::Component& content, juce::AudioProcessorValueTreeState& state, juce::Label& caption,
                           juce::Slider& slider, const juce::String& sliderTooltip, void (*styleSlider) (juce::Slider&),
                           std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& sliderAttachment,
                           juce::ToggleButton& holdButton, const juce::String& holdTooltip,
                           std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& holdAttachment)
{
    styleCaptionLabel (caption, "KEY STABILITY");
    caption.setJustificationType (juce::Justification::centredLeft);
    content.addAndMakeVisible (caption);

    content.addAndMakeVisible (slider);
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 44, 18);
    styleSlider (slider);
    slider.setTooltip (sliderTooltip);
    sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, "key_stability", slider);

    holdButton.setTooltip (holdTooltip);
    content.addAndMakeVisible (holdButton);
    holdAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "key_hold", holdButton);
}

void setParameterInOneGesture (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                               float normalisedValue)
{
    if (auto* parameter = state.getParameter (parameterId))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalisedValue);
        parameter->endChangeGesture();
    }
}
