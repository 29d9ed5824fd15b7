# The host test loads the built VST3 bundle; without plug-ins it skips itself.
if(TARGET tuner_host_test)
    if(TARGET SorivantaTune_VST3)
        add_dependencies(tuner_host_test SorivantaTune_VST3)
        target_compile_definitions(tuner_host_test PRIVATE
            SORIVANTA_TUNE_VST3="$<GENEX_EVAL:$<TARGET_PROPERTY:SorivantaTune_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
    else()
        target_compile_definitions(tuner_host_test PRIVATE SORIVANTA_TUNE_VST3="")
    endif()
endif()
