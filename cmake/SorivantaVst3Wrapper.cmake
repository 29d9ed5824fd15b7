# The plug-ins' VST3 wrapper, as JUCE 7.0.5 ships it, hands the processor a silent buffer whenever
# a host passes a channel count other than the negotiated one, which hosts do (a mono track's
# input arriving as two channels on a mono bus). The check lives in the framework's channel
# mapping header, which in a plug-in build only the VST3 wrapper includes. At configure time a
# copy of that header is patched in the build tree and put first on the wrapper's include path;
# the repository holds only the patch. Later framework releases accept these counts themselves.
set(SORIVANTA_VST3_PATCH ${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-channel-counts.patch)
set(SORIVANTA_PATCHED_JUCE_DIR ${CMAKE_BINARY_DIR}/juce-patched)

function(sorivanta_prepare_vst3_wrapper_patch)
    if(JUCE_VERSION VERSION_GREATER 7.0.5)
        message(STATUS "JUCE ${JUCE_VERSION}: VST3 wrapper used as shipped")
        return()
    endif()

    set(_header juce_audio_processors/format_types/juce_VST3Common.h)
    get_target_property(_modules juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    set(_work ${CMAKE_BINARY_DIR}/juce-patch-work)
    file(REMOVE_RECURSE ${_work})

    # The framework's file has CR LF line ends; the patch is written against LF.
    file(READ ${_modules}/${_header} _text)
    string(REPLACE "\r\n" "\n" _text "${_text}")
    file(WRITE ${_work}/${_header} "${_text}")

    find_program(SORIVANTA_PATCH_PROGRAM patch REQUIRED)
    execute_process(
        COMMAND ${SORIVANTA_PATCH_PROGRAM} --forward --batch -p1 -d ${_work} -i ${SORIVANTA_VST3_PATCH}
        RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(NOT _status EQUAL 0)
        message(FATAL_ERROR "The VST3 channel-count patch does not apply to ${_modules}/${_header}:\n${_out}")
    endif()

    file(MAKE_DIRECTORY ${SORIVANTA_PATCHED_JUCE_DIR}/juce_audio_processors/format_types)
    # Copied only when different, so that a reconfigure does not rebuild the wrappers.
    file(COPY_FILE ${_work}/${_header} ${SORIVANTA_PATCHED_JUCE_DIR}/${_header} ONLY_IF_DIFFERENT)
    file(REMOVE_RECURSE ${_work})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${SORIVANTA_VST3_PATCH} ${_modules}/${_header})
    set(SORIVANTA_VST3_WRAPPER_PATCHED ON PARENT_SCOPE)
endfunction()

# The wrapper's own source takes juce-vst3-message-thread.patch: on Linux the plug-in runs a message
# thread of its own while no host run loop serves it, and the host's UI-thread calls then hold the
# message manager lock so that the two never overlap (see the patch). The module's
# juce_audio_plugin_client_VST3.cpp includes the wrapper by a relative path, so the VST3 targets
# compile a patched copy of the wrapper, through a file of their own, in its place.
set(SORIVANTA_VST3_SOURCE_PATCH ${CMAKE_CURRENT_LIST_DIR}/patches/juce-vst3-message-thread.patch)

function(sorivanta_prepare_vst3_wrapper_source_patch)
    if(JUCE_VERSION VERSION_GREATER 7.0.5)
        return()
    endif()

    set(_source juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp)
    get_target_property(_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    find_program(SORIVANTA_PATCH_PROGRAM patch REQUIRED)
    set(_work ${CMAKE_BINARY_DIR}/juce-patch-work-source)
    file(REMOVE_RECURSE ${_work})

    file(READ ${_modules}/${_source} _text)
    string(REPLACE "\r\n" "\n" _text "${_text}")
    file(WRITE ${_work}/${_source} "${_text}")
    execute_process(
        COMMAND ${SORIVANTA_PATCH_PROGRAM} --forward --batch -p1 -d ${_work} -i ${SORIVANTA_VST3_SOURCE_PATCH}
        RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(NOT _status EQUAL 0)
        message(FATAL_ERROR "The VST3 message-thread patch does not apply to ${_modules}/${_source}:\n${_out}")
    endif()

    # The copy lives elsewhere: its includes of the module's own utilities point back at the module.
    file(READ ${_work}/${_source} _text)
    string(REPLACE "#include \"../utility/" "#include \"${_modules}/juce_audio_plugin_client/utility/" _text "${_text}")
    file(WRITE ${_work}/${_source} "${_text}")
    file(WRITE ${_work}/juce_audio_plugin_client_VST3.cpp "#include \"${_source}\"\n")

    file(MAKE_DIRECTORY ${SORIVANTA_PATCHED_JUCE_DIR}/juce_audio_plugin_client/VST3)
    foreach(_file ${_source} juce_audio_plugin_client_VST3.cpp)
        file(COPY_FILE ${_work}/${_file} ${SORIVANTA_PATCHED_JUCE_DIR}/${_file} ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE ${_work})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${SORIVANTA_VST3_SOURCE_PATCH} ${_modules}/${_source})
    set(SORIVANTA_VST3_CLIENT_SOURCE ${_modules}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp PARENT_SCOPE)
endfunction()

# Compiles the VST3 wrapper of a juce_add_plugin target against the patched header and source.
function(sorivanta_use_patched_vst3_wrapper target)
    if(SORIVANTA_VST3_WRAPPER_PATCHED AND TARGET ${target}_VST3)
        target_include_directories(${target}_VST3 BEFORE PRIVATE ${SORIVANTA_PATCHED_JUCE_DIR})
    endif()
    if(SORIVANTA_VST3_CLIENT_SOURCE AND TARGET ${target}_VST3)
        set_source_files_properties(${SORIVANTA_VST3_CLIENT_SOURCE} PROPERTIES HEADER_FILE_ONLY TRUE)
        target_sources(${target}_VST3 PRIVATE ${SORIVANTA_PATCHED_JUCE_DIR}/juce_audio_plugin_client_VST3.cpp)
    endif()
endfunction()

sorivanta_prepare_vst3_wrapper_patch()
sorivanta_prepare_vst3_wrapper_source_patch()
