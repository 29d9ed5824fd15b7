# These tests load the built deliverables; where the plug-ins are not built they skip themselves.
foreach(_src IN LISTS _tests)
    get_filename_component(_name ${_src} NAME_WE)
    if(TARGET Sorivanta_VST3 AND TARGET SorivantaTune_VST3 AND TARGET Sorivanta_Standalone)
        add_dependencies(${_name} Sorivanta_VST3 SorivantaTune_VST3 Sorivanta_Standalone)
        target_compile_definitions(${_name} PRIVATE
            SORIVANTA_HARMONY_VST3="$<GENEX_EVAL:$<TARGET_PROPERTY:Sorivanta_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
            SORIVANTA_TUNE_VST3="$<GENEX_EVAL:$<TARGET_PROPERTY:SorivantaTune_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
            SORIVANTA_STANDALONE="$<TARGET_FILE:Sorivanta_Standalone>")
    endif()
    set_tests_properties(${_name} PROPERTIES TIMEOUT 120)
endforeach()

# Full VST3 process calls (event lists, parameter changes, a connected edit controller).
target_sources(sorivanta_test_support PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/Vst3Process.cpp)

# Tests on the DAW session host (tests/support/Vst3Session.*), which embeds editors in X11 windows
# of its own.
find_package(X11 REQUIRED)
foreach(_name daw_session_host_test plugin_unload_host_test host_threads_host_test plugin_release_host_test)
    target_sources(${_name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/Vst3Session.cpp)
    target_link_libraries(${_name} PRIVATE X11::X11)
    set_tests_properties(${_name} PROPERTIES TIMEOUT 600)
endforeach()

# The DAW session runs as four entries that ctest can run side by side (under ThreadSanitizer one
# session of 30 rounds took minutes): each kind of host (its run loop, or none) with two sessions
# of 15 rounds that differ in their random choices.
get_test_property(daw_session_host_test ENVIRONMENT _session_env)
set(_session_parts
    daw_session_host_test           HostWithRunLoop    1
    daw_session_run_loop_2_host_test HostWithRunLoop   2
    daw_session_own_thread_host_test HostWithoutRunLoop 1
    daw_session_own_thread_2_host_test HostWithoutRunLoop 2)
while(_session_parts)
    list(POP_FRONT _session_parts _entry _case _seed)
    if(NOT _entry STREQUAL "daw_session_host_test")
        add_test(NAME ${_entry} COMMAND daw_session_host_test --gtest_brief=1)
        set_tests_properties(${_entry} PROPERTIES LABELS "deliverables;host" TIMEOUT 600 SKIP_RETURN_CODE 77
            ENVIRONMENT "${_session_env}")
    endif()
    math(EXPR _seed_value "20240611 + 7919 * (${_seed} - 1)")
    set_property(TEST ${_entry} APPEND PROPERTY ENVIRONMENT
        "GTEST_FILTER=DawSession.${_case}" "SORIVANTA_SESSION_ROUNDS=15" "SORIVANTA_SESSION_SEED=${_seed_value}")
    set_property(TEST ${_entry} APPEND PROPERTY LABELS threads)
endwhile()

# Host tests that drive the plug-ins from several threads at once also run under ThreadSanitizer.
set_property(TEST plugins_together_host_test host_threads_host_test plugin_release_host_test APPEND PROPERTY LABELS threads)

# Hosts that embed the editors in X11 windows of their own, with a host's process-wide X error
# handlers; the keyboard test types through XTest. Both move the X focus of the whole display,
# which other tests' windows share, so they run alone.
foreach(_name x11_errors_host_test editor_keyboard_host_test)
    target_sources(${_name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/Vst3Session.cpp
        ${PROJECT_SOURCE_DIR}/tests/support/X11EditorHost.cpp)
    target_link_libraries(${_name} PRIVATE X11::X11)
    set_tests_properties(${_name} PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endforeach()
target_link_libraries(editor_keyboard_host_test PRIVATE X11::Xtst)

# A display of its own with a window manager (tests/support/OwnDisplay.*): it shares nothing with
# the other tests' display.
target_sources(first_size_host_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/OwnDisplay.cpp)
target_link_libraries(first_size_host_test PRIVATE X11::X11)
