# Mends to the framework's juce_gui_basics, applied at configure time as the VST3 wrapper's are
# (cmake/SorivantaVst3Wrapper.cmake): the module is copied into the build tree
# (<build>/juce-patched-gui/juce_gui_basics), the patches from cmake/patches/ are applied to the copy,
# and the deliverables (both plug-ins and the standalone program) compile the copy's
# juce_gui_basics.cpp instead of the original. Only .cpp files change, so the module's headers
# seen by the other modules stay the same. Tests and host tools (sorivanta_juce_modules) keep the
# framework's module, so the JUCE host the tests use behaves as hosts do.
#
# - juce-gui-x11-errors.patch (native/x11/juce_linux_XWindowSystem.cpp): an X error caused by a
#   request on the plug-in's own connection (a focus query walking up from a window the host had
#   just destroyed) reached the process-wide error handler, which in a GTK host is GDK's and ends
#   the host. Errors on the module's connection now end there (per-connection wire error hooks);
#   the XShm probe no longer swaps the process-wide handler, and the standalone program puts the
#   previous handlers back only while its own are still installed. No release is known to have
#   fixed it (x11_errors_host_test tells).
# - juce-gui-focus-restore.patch (windows/juce_ComponentPeer.cpp, native/juce_linux_Windowing.cpp,
#   native/x11/juce_linux_XWindowSystem.cpp): when a window gains the focus, the framework hands the
#   keyboard back to the component that had it when the window last lost it, even when a click that
#   asked for the focus has meanwhile given it to another one (a value box's text field): typing
#   then went to a combo box. The restore is skipped while a component of the window holds the
#   keyboard. In an XEmbed host, the embedder moving the X focus to a window of its own toplevel
#   while it holds that the plug-in has the focus (it forwards the keys then) no longer counts as a
#   loss of the focus. And in any host, the first such move within half a second of a click that
#   asked for the focus (a JUCE host's answer to the window manager's WM_TAKE_FOCUS for that
#   click, which the X server can take after the plug-in's own request) makes the window ask
#   again, unless the pointer has left it or an XEMBED_FOCUS_OUT is waiting. No release is known
#   to have fixed either (editor_keyboard_host_test tells).
set(SORIVANTA_GUI_BASICS_PATCHES
    juce-gui-x11-errors.patch
    juce-gui-focus-restore.patch)

function(sorivanta_prepare_gui_basics_patches)
    get_target_property(_modules juce::juce_gui_basics INTERFACE_JUCE_MODULE_PATH)
    set(_module ${_modules}/juce_gui_basics)
    set(_work ${CMAKE_BINARY_DIR}/juce-gui-patch-work)
    set(_dest ${CMAKE_BINARY_DIR}/juce-patched-gui)
    file(REMOVE_RECURSE ${_work})

    # Each patch goes onto LF copies of the files it names, as the wrapper's patches do.
    foreach(_patch IN LISTS SORIVANTA_GUI_BASICS_PATCHES)
        file(STRINGS ${SORIVANTA_VST3_PATCH_DIR}/${_patch} _targets REGEX "^\\+\\+\\+ b/")
        set(_files)
        foreach(_line IN LISTS _targets)
            string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*" "\\1" _file "${_line}")
            list(APPEND _files ${_file})
        endforeach()
        _sorivanta_apply_vst3_patch(${_work} ${_modules} ${_patch} "" ${_files})
    endforeach()

    # The whole module is copied (its translation unit includes its sources relative to itself);
    # files are written only when different, so that a reconfigure rebuilds nothing.
    file(GLOB_RECURSE _files RELATIVE ${_modules} ${_module}/*)
    foreach(_file IN LISTS _files)
        set(_from ${_modules}/${_file})
        if(EXISTS ${_work}/${_file})
            set(_from ${_work}/${_file})
        endif()
        get_filename_component(_dir ${_dest}/${_file} DIRECTORY)
        file(MAKE_DIRECTORY ${_dir})
        file(COPY_FILE ${_from} ${_dest}/${_file} ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE ${_work})

    set(SORIVANTA_GUI_BASICS_ORIGINAL ${_module}/juce_gui_basics.cpp PARENT_SCOPE)
    set(SORIVANTA_GUI_BASICS_SOURCE ${_dest}/juce_gui_basics/juce_gui_basics.cpp PARENT_SCOPE)
endfunction()

# Compiles juce_gui_basics of a juce_add_plugin target (its shared code) from the patched copy.
function(sorivanta_use_patched_gui_basics target)
    set_source_files_properties(${SORIVANTA_GUI_BASICS_ORIGINAL} TARGET_DIRECTORY ${target}
        PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${SORIVANTA_GUI_BASICS_SOURCE})
endfunction()

sorivanta_prepare_gui_basics_patches()
