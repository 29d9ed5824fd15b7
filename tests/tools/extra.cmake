# Host tools (no tests): programs that load a built plug-in the way a host does.
add_executable(plugin_editor_window ${CMAKE_CURRENT_LIST_DIR}/plugin_editor_window.cpp)
target_link_libraries(plugin_editor_window PRIVATE sorivanta_test_support sorivanta_juce_modules)
target_compile_options(plugin_editor_window PRIVATE -Wall -Wextra)
