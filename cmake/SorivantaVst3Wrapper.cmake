# Mends to the framework's VST3 wrapper, applied at configure time. The repository holds only the
# patches (cmake/patches/); each is applied to copies of the framework files it touches, made in the
# build tree (<build>/juce-patched/), and only the plug-ins' VST3 wrapper targets use the copies:
# patched headers come first on their include path, and a patched wrapper source is compiled instead
# of the original.
#
# - juce-vst3-channel-counts.patch (juce_VST3Common.h): JUCE 7.0.5's wrapper hands the processor a
#   silent buffer whenever a host passes a channel count other than the negotiated one, which hosts
#   do (a mono track's input arriving as two channels on a mono bus). Later framework releases
#   accept these counts themselves, so it applies up to 7.0.5.
# - juce-vst3-process-allocations.patch (juce_VST3Common.h, VST3/juce_VST3_Wrapper.cpp): the process
#   call allocated on the host's audio thread: a copy of each input bus's channel mapping in every
#   block, and, on a thread's first call, the C library's storage for the wrapper's thread_local
#   flag. No release is known to have fixed either, so it applies to every version, and configuring
#   stops when it no longer applies: a new release is then to be checked (the host test
#   vst3_process_alloc_host_test tells) and its outcome recorded here.
# - juce-vst3-sdk-refcount.patch (the SDK's funknown.cpp and fobject.cpp, which the wrapper compiles
#   in): on Linux the SDK's atomic add returned a plain read of the count after the add, and
#   FObject::release decides on that value whether to delete the object. Two threads releasing at
#   once could both see 0 and delete it twice. The edit controller and the views are released on
#   the host's threads and on the plug-in's message thread. No SDK release is known to have fixed
#   it, so it applies to every version.
# - juce-vst3-host-threads.patch (VST3/juce_VST3_Wrapper.cpp, Linux only): no host call waits for
#   the plug-in's message thread. The module has one message thread from first use to module exit;
#   whoever acts as the framework's message thread holds its lock, which host threads only try.
#   The host's UI thread takes the role through the run loop of an attached view, work that calls
#   the host runs in order on the thread the host expects, and what queued work uses it holds
#   counted. No release is known to have fixed it (host_threads_host_test, plugin_release_host_test
#   and daw_session_host_test tell).
set(SORIVANTA_VST3_PATCH_DIR ${CMAKE_CURRENT_LIST_DIR}/patches)
set(SORIVANTA_PATCHED_JUCE_DIR ${CMAKE_BINARY_DIR}/juce-patched)

set(_sorivanta_vst3_common juce_audio_processors/format_types/juce_VST3Common.h)
set(_sorivanta_vst3_wrapper juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp)
# The SDK's sources that the wrapper compiles in, for the reference count of its objects.
set(_sorivanta_vst3_sdk_refcount
    juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/funknown.cpp
    juce_audio_processors/format_types/VST3_SDK/base/source/fobject.cpp)
# The module's translation unit for the VST3 wrapper: it includes the wrapper source by a path
# relative to itself, so a copy of it beside the patched wrapper compiles that one.
set(_sorivanta_vst3_entry juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp)

# Applies one patch to the work copies of `files` (copied from the framework on first use). The
# patch is left out when JUCE is newer than `lastAffected`, the newest release known to have the
# fault; an empty `lastAffected` means no release is known to be fixed.
function(_sorivanta_apply_vst3_patch work modules patchName lastAffected)
    set(_files ${ARGN})
    if(NOT "${lastAffected}" STREQUAL "" AND JUCE_VERSION VERSION_GREATER "${lastAffected}")
        message(STATUS "JUCE ${JUCE_VERSION}: ${patchName} not needed (fixed after ${lastAffected})")
        return()
    endif()

    set(_patched ${SORIVANTA_VST3_PATCHED_FILES})
    foreach(_file IN LISTS _files)
        if(NOT EXISTS ${work}/${_file})
            # The framework's files have CR LF line ends; the patches are written against LF.
            file(READ ${modules}/${_file} _text)
            string(REPLACE "\r\n" "\n" _text "${_text}")
            file(WRITE ${work}/${_file} "${_text}")
            list(APPEND _patched ${_file})
        endif()
    endforeach()

    find_program(SORIVANTA_PATCH_PROGRAM patch REQUIRED)
    execute_process(
        COMMAND ${SORIVANTA_PATCH_PROGRAM} --forward --batch -p1 -d ${work} -i ${SORIVANTA_VST3_PATCH_DIR}/${patchName}
        RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(NOT _status EQUAL 0)
        if("${lastAffected}" STREQUAL "")
            message(FATAL_ERROR "${patchName} does not apply to JUCE ${JUCE_VERSION} (${modules}). Find out "
                "whether this release still has the fault (see cmake/SorivantaVst3Wrapper.cmake), then "
                "update the patch or record the release that fixed it:\n${_out}")
        endif()
        message(FATAL_ERROR "${patchName} does not apply to JUCE ${JUCE_VERSION} (${modules}):\n${_out}")
    endif()

    foreach(_file IN LISTS _files)
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${modules}/${_file})
    endforeach()
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${SORIVANTA_VST3_PATCH_DIR}/${patchName})
    set(SORIVANTA_VST3_PATCHED_FILES ${_patched} PARENT_SCOPE)
endfunction()

function(sorivanta_prepare_vst3_wrapper_patches)
    get_target_property(_modules juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    set(_work ${CMAKE_BINARY_DIR}/juce-patch-work)
    file(REMOVE_RECURSE ${_work})
    set(SORIVANTA_VST3_PATCHED_FILES)

    _sorivanta_apply_vst3_patch(${_work} ${_modules} juce-vst3-channel-counts.patch 7.0.5
        ${_sorivanta_vst3_common})
    _sorivanta_apply_vst3_patch(${_work} ${_modules} juce-vst3-process-allocations.patch ""
        ${_sorivanta_vst3_common} ${_sorivanta_vst3_wrapper})
    _sorivanta_apply_vst3_patch(${_work} ${_modules} juce-vst3-host-threads.patch ""
        ${_sorivanta_vst3_wrapper})
    _sorivanta_apply_vst3_patch(${_work} ${_modules} juce-vst3-sdk-refcount.patch ""
        ${_sorivanta_vst3_sdk_refcount})

    set(_headerPatched OFF)
    set(_wrapperPatched OFF)
    if(_sorivanta_vst3_common IN_LIST SORIVANTA_VST3_PATCHED_FILES)
        set(_headerPatched ON)
    endif()
    if(_sorivanta_vst3_wrapper IN_LIST SORIVANTA_VST3_PATCHED_FILES)
        set(_wrapperPatched ON)
        # Away from its module, the wrapper includes the module's utility headers by the module
        # path instead of relative to itself.
        file(READ ${_work}/${_sorivanta_vst3_wrapper} _text)
        string(REGEX REPLACE "#include \"\\.\\./utility/([^\"]+)\""
            "#include <juce_audio_plugin_client/utility/\\1>" _text "${_text}")
        file(WRITE ${_work}/${_sorivanta_vst3_wrapper} "${_text}")
        file(COPY_FILE ${_modules}/${_sorivanta_vst3_entry} ${_work}/${_sorivanta_vst3_entry})
    endif()
    # Copied only when different, so that a reconfigure does not rebuild the wrappers; a copy left
    # from an earlier configure must not shadow the framework's file once that is used as shipped.
    set(_sdkPatched OFF)
    foreach(_file IN LISTS _sorivanta_vst3_sdk_refcount)
        if(_file IN_LIST SORIVANTA_VST3_PATCHED_FILES)
            set(_sdkPatched ON)
        endif()
    endforeach()
    foreach(_file IN ITEMS ${_sorivanta_vst3_common} ${_sorivanta_vst3_wrapper} ${_sorivanta_vst3_entry}
                  ${_sorivanta_vst3_sdk_refcount})
        if((_file STREQUAL _sorivanta_vst3_common AND _headerPatched)
           OR (_file IN_LIST _sorivanta_vst3_sdk_refcount AND _sdkPatched)
           OR (NOT _file STREQUAL _sorivanta_vst3_common AND NOT _file IN_LIST _sorivanta_vst3_sdk_refcount
               AND _wrapperPatched))
            get_filename_component(_dir ${SORIVANTA_PATCHED_JUCE_DIR}/${_file} DIRECTORY)
            file(MAKE_DIRECTORY ${_dir})
            file(COPY_FILE ${_work}/${_file} ${SORIVANTA_PATCHED_JUCE_DIR}/${_file} ONLY_IF_DIFFERENT)
        else()
            file(REMOVE ${SORIVANTA_PATCHED_JUCE_DIR}/${_file})
        endif()
    endforeach()
    file(REMOVE_RECURSE ${_work})

    set(SORIVANTA_VST3_HEADERS_PATCHED ${_headerPatched} PARENT_SCOPE)
    set(SORIVANTA_VST3_SDK_PATCHED ${_sdkPatched} PARENT_SCOPE)
    if(_wrapperPatched)
        set(SORIVANTA_VST3_WRAPPER_ORIGINAL ${_modules}/${_sorivanta_vst3_entry} PARENT_SCOPE)
        set(SORIVANTA_VST3_WRAPPER_SOURCE ${SORIVANTA_PATCHED_JUCE_DIR}/${_sorivanta_vst3_entry} PARENT_SCOPE)
    endif()
endfunction()

# Compiles the VST3 wrapper of a juce_add_plugin target from the patched files.
function(sorivanta_use_patched_vst3_wrapper target)
    if(NOT TARGET ${target}_VST3)
        return()
    endif()
    if(SORIVANTA_VST3_HEADERS_PATCHED)
        target_include_directories(${target}_VST3 BEFORE PRIVATE ${SORIVANTA_PATCHED_JUCE_DIR})
    endif()
    if(SORIVANTA_VST3_SDK_PATCHED)
        # The wrapper includes the SDK's sources by the SDK's include path.
        target_include_directories(${target}_VST3 BEFORE PRIVATE
            ${SORIVANTA_PATCHED_JUCE_DIR}/juce_audio_processors/format_types/VST3_SDK)
    endif()
    if(SORIVANTA_VST3_WRAPPER_SOURCE)
        set_source_files_properties(${SORIVANTA_VST3_WRAPPER_ORIGINAL} TARGET_DIRECTORY ${target}_VST3
            PROPERTIES HEADER_FILE_ONLY ON)
        target_sources(${target}_VST3 PRIVATE ${SORIVANTA_VST3_WRAPPER_SOURCE})
    endif()
endfunction()

sorivanta_prepare_vst3_wrapper_patches()
