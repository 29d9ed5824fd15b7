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

target_link_libraries(Sorivanta
    PRIVATE
        sorivanta_harmony
        juce::juce_audio_utils
        juce::juce_dsp
        sorivanta_juce_config
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PUBLIC
        juce::juce_recommended_config_flags)

# JUCE names every wrapper after PRODUCT_NAME; the program gets its own name.
set_target_properties(Sorivanta_Standalone PROPERTIES OUTPUT_NAME "Sorivanta Standalone")

# The JUCE modules are compiled into the shared-code archive, which the project libraries call
# into; the linker has to rescan them as one group.
foreach(_wrapper Sorivanta_VST3 Sorivanta_Standalone)
    target_link_libraries(${_wrapper} PRIVATE
        "$<LINK_GROUP:RESCAN,Sorivanta,sorivanta_harmony,sorivanta_shared,sorivanta_analysis,sorivanta_engines,sorivanta_vocoder>")
endforeach()
