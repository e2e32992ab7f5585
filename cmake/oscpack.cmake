# oscpack ships no CMake or pkg-config file: an imported target over Debian's library.
if(NOT TARGET oscpack::oscpack)
  find_path(OSCPACK_INCLUDE_DIR oscpack/osc/OscReceivedElements.h REQUIRED)
  find_library(OSCPACK_LIBRARY oscpack REQUIRED)
  add_library(oscpack::oscpack UNKNOWN IMPORTED)
  set_target_properties(oscpack::oscpack PROPERTIES
    IMPORTED_LOCATION ${OSCPACK_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OSCPACK_INCLUDE_DIR}/oscpack)
endif()
