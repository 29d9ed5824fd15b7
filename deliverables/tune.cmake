# The tuner: VST3 plug-in "Sorivanta Tune".
juce_add_plugin(SorivantaTune
    PRODUCT_NAME "Sorivanta Tune"
    COMPANY_NAME "Sorivanta"
    VERSION 0.9.4
    PLUGIN_MANUFACTURER_CODE Srvn
    PLUGIN_CODE SvTn
    FORMATS VST3
    VST3_CATEGORIES "Fx" "Vocal"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

sorivanta_link_plugin(SorivantaTune sorivanta_tuner)
