# Host tests load the built harmony deliverables; they exist only where the plug-ins are built.
if(TARGET harmony_host_test)
    if(SORIVANTA_BUILD_PLUGINS AND TARGET Sorivanta_VST3)
        add_dependencies(harmony_host_test Sorivanta_VST3)
        target_compile_definitions(harmony_host_test PRIVATE
            SORIVANTA_HARMONY_VST3="$<TARGET_FILE_DIR:Sorivanta_VST3>/../..")
    else()
        set_tests_properties(harmony_host_test PROPERTIES DISABLED TRUE)
    endif()
endif()

if(SORIVANTA_BUILD_PLUGINS AND TARGET Sorivanta_Standalone)
    add_test(NAME harmony_standalone_host
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/standalone_stays_up.sh "$<TARGET_FILE:Sorivanta_Standalone>")
    set_tests_properties(harmony_standalone_host PROPERTIES LABELS "harmony;host" TIMEOUT 120)
endif()
