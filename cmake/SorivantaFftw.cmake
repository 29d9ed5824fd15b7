# FFTW (single precision) from its static archive, so that every binary carries its own copy.
# FFTW's planner keeps process-wide state that is not thread-safe; with the shared library, two
# plug-ins in one host would plan on that one planner, each behind its own lock. A private copy
# per binary, with its symbols hidden, leaves the vocoder's planner lock (RealFft) in charge of
# every planner call that copy ever sees, whatever else the host has loaded.
pkg_check_modules(FFTW3F REQUIRED fftw3f)
find_library(SORIVANTA_FFTW3F_ARCHIVE NAMES libfftw3f.a HINTS ${FFTW3F_LIBRARY_DIRS} REQUIRED)
add_library(sorivanta_fftw3f STATIC IMPORTED GLOBAL)
set_target_properties(sorivanta_fftw3f PROPERTIES
    IMPORTED_LOCATION "${SORIVANTA_FFTW3F_ARCHIVE}"
    INTERFACE_INCLUDE_DIRECTORIES "${FFTW3F_INCLUDE_DIRS}"
    INTERFACE_LINK_LIBRARIES m)
