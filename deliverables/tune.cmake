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

target_link_libraries(SorivantaTune
    PRIVATE
        sorivanta_tuner
        juce::juce_audio_utils
        juce::juce_dsp
        sorivanta_juce_config
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Only note messages matter to the tuner (the key from MIDI); without this the VST3 wrapper
# would add some two thousand hidden controller parameters beside the tuner's 15.
target_compile_definitions(SorivantaTune PUBLIC JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0)
