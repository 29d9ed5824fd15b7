# The vocoder tests need only the engines and the vocoder module; linking just those keeps them
# buildable and quick to link while the other subsystems change.
file(GLOB _vocoder_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(_src IN LISTS _vocoder_tests)
    get_filename_component(_name ${_src} NAME_WE)
    set_property(TARGET ${_name} PROPERTY LINK_LIBRARIES
        sorivanta_test_main sorivanta_test_support sorivanta_engines sorivanta_vocoder
        sorivanta_juce_modules GTest::gtest)
endforeach()
