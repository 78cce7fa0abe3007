# The C++ sources of a folder that this build's platform compiles. A file
# whose name ends in _windows is for Windows alone, one ending in _posix for
# every other system; the rest are built everywhere, so a file never needs to
# hide itself from a platform behind #ifdef.
function(platform_sources out_var folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
