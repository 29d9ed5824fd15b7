# Applied to everything (JUCE included) so that the sanitizer runtime sees one consistent world.
if(SORIVANTA_SANITIZE AND SORIVANTA_TSAN)
    message(FATAL_ERROR "SORIVANTA_SANITIZE and SORIVANTA_TSAN cannot be combined")
endif()
if(SORIVANTA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(SORIVANTA_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Instrumented builds carry full debug info for readable reports; compressed, the three test
# builds fit on a small CI disk.
if(SORIVANTA_SANITIZE OR SORIVANTA_TSAN)
    add_compile_options(-gz)
    add_link_options(-gz)
endif()
