# How the project consumes JUCE.
#
# Debian's JUCE is built without its bundled codecs, so every translation unit that sees
# JUCE headers carries the same definitions (one INTERFACE target holds them).
# The JUCE module sources are compiled once per final binary: the plug-ins compile their own
# through juce_add_plugin, and every test, benchmark and host tool links one static library of
# the modules (sorivanta_juce_modules). The project's static libraries only see the headers.

set(SORIVANTA_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
    juce_audio_processors juce_audio_devices juce_audio_utils juce_dsp
    juce_graphics juce_gui_basics juce_gui_extra)

add_library(sorivanta_juce_config INTERFACE)
target_compile_definitions(sorivanta_juce_config INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # As the modules themselves are built; a mismatch breaks JUCE's debug/release link check.
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
target_compile_options(sorivanta_juce_config INTERFACE
    "$<$<CONFIG:Debug>:SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/JuceAssertAbort.h>")

# Headers and module flags only, for the project's static libraries.
add_library(sorivanta_juce_headers INTERFACE)
target_include_directories(sorivanta_juce_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
set(_sorivanta_module_flags JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
foreach(_m IN LISTS SORIVANTA_JUCE_MODULES)
    list(APPEND _sorivanta_module_flags JUCE_MODULE_AVAILABLE_${_m}=1)
endforeach()
target_compile_definitions(sorivanta_juce_headers INTERFACE ${_sorivanta_module_flags})
target_link_libraries(sorivanta_juce_headers INTERFACE sorivanta_juce_config)

# The modules compiled once for tests, benchmarks and host tools. This copy can host VST3
# plug-ins (the host tests load the built bundles through it).
add_library(sorivanta_juce_modules STATIC)
set(_sorivanta_juce_targets)
foreach(_m IN LISTS SORIVANTA_JUCE_MODULES)
    list(APPEND _sorivanta_juce_targets juce::${_m})
endforeach()
target_link_libraries(sorivanta_juce_modules
    PRIVATE ${_sorivanta_juce_targets}
    PUBLIC sorivanta_juce_config juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_compile_definitions(sorivanta_juce_modules
    PUBLIC JUCE_PLUGINHOST_VST3=1 JUCE_MODAL_LOOPS_PERMITTED=1
    INTERFACE $<TARGET_PROPERTY:sorivanta_juce_modules,COMPILE_DEFINITIONS>)
target_include_directories(sorivanta_juce_modules
    INTERFACE $<TARGET_PROPERTY:sorivanta_juce_modules,INCLUDE_DIRECTORIES>)
