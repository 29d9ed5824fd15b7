# The harmony engine: VST3 plug-in "Sorivanta" and the program "Sorivanta Standalone".
juce_add_plugin(Sorivanta
    PRODUCT_NAME "Sorivanta"
    COMPANY_NAME "Sorivanta"
    VERSION 0.9.4
    PLUGIN_MANUFACTURER_CODE Srvn
    PLUGIN_CODE Srvn
    FORMATS VST3 Standalone
    VST3_CATEGORIES "Fx" "Vocal"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

sorivanta_link_plugin(Sorivanta sorivanta_harmony)

# JUCE names every wrapper after PRODUCT_NAME; the program gets its own name.
set_target_properties(Sorivanta_Standalone PROPERTIES OUTPUT_NAME "Sorivanta Standalone")
