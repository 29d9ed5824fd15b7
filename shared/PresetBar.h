#pragma once

#include "shared/PresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The preset row both editors carry: a box of factory and user presets, "<" and ">" to step,
// "Save" (asks for a name) and "Delete" (user presets only). Not a component: the editor owns it
// and its controls live on the editor's design-space content component.
class PresetBar
{
public:
    // User presets in the product's default folder.
    PresetBar (juce::AudioProcessorValueTreeState& state, const juce::String& productName,
               std::vector<FactoryPreset> factory, juce::Component& content, int designWidth);

    // User presets in the given folder.
    PresetBar (juce::AudioProcessorValueTreeState& state, const juce::File& presetFolder,
               std::vector<FactoryPreset> factory, juce::Component& content, int designWidth);

    // Closes an open save or message window; its result is dropped.
    ~PresetBar();

    // Rebuilds the box, selects the current preset and enables Delete for a user preset. Runs after
    // every change of the current preset made here: a pick, a step, a save, a delete.
    void refreshPresetBox();
    // Opens the save window without blocking, its name field focused with the text selected.
    void showSavePresetDialog();
    // The save window's completion: saves on result 1 with a non-empty name, then deletes the
    // window. A save that writes nothing is reported in the message window.
    void savePresetDialogFinished (int result);
    // Deletes the current user preset and loads the first preset; nothing for a factory preset.
    // A delete that removes nothing is reported and keeps the settings and the current name.
    void deleteCurrentPreset();

    // Places the controls and presetBand at their design positions on the content component.
    void setBoundsInDesign();
    // Fills presetBand in the header shade with the rule along its last row.
    void paintBand (juce::Graphics& g) const;

    // The open save window, or nullptr.
    juce::AlertWindow* getSaveWindow() const noexcept { return saveWindow.get(); }
    // The open window that reports a failed load, save or delete, or nullptr.
    juce::AlertWindow* getMessageWindow() const noexcept { return messageWindow.get(); }

    PresetManager presetManager;
    juce::ComboBox presetBox;
    juce::TextButton previousButton { "<" }, nextButton { ">" }, saveButton { "Save" }, deleteButton { "Delete" };
    juce::Rectangle<int> presetBand;

private:
    void wire();
    void pick();
    // Shows "Could not <verb> "<name>": <reason>." in a message window over the editor.
    void reportFailure (const juce::String& title, const juce::String& verb, const PresetResult& result);
    // Enters the window's modal state without blocking; the result reaches the bar only while both
    // it and this very window still exist.
    void runAsync (std::unique_ptr<juce::AlertWindow> PresetBar::*slot, std::function<void (PresetBar&, int)> finished);

    juce::Component& content;
    int designWidth = 0;
    std::unique_ptr<juce::AlertWindow> saveWindow, messageWindow;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetBar)
    JUCE_DECLARE_NON_COPYABLE (PresetBar)
};
