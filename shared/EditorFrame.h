#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The frame both editors share: a design-space content component scaled uniformly into a
// resizable window whose width is remembered in the parameter state as "editorWidth".

// "v0.9.4", followed by " · " and the module file's last-write time ("%d %b %H:%M", local time)
// when that time is known.
juce::String makeEditorVersionText();

// Makes the editor resizable (host and corner) at the design aspect between three quarters and
// twice the design size, and gives it the stored width (or the design width when none is stored).
void setUpScalableEditor (juce::AudioProcessorEditor& editor, juce::AudioProcessorValueTreeState& state,
                          int designWidth, int designHeight);

// For the editor's resized: scales content into the editor from its top-left corner and stores a
// changed width. Content keeps its design bounds, so its own layout runs only once.
void scaleContentToEditor (juce::AudioProcessorEditor& editor, juce::Component& content,
                           juce::AudioProcessorValueTreeState& state, int designWidth, int designHeight);
