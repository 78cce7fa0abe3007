# The Windows build's libraries: static OpenSSL and nghttp2 and the Boost and
# nlohmann_json headers, all from the cache that scripts/build_windows_deps.sh
# fills. They are named directly, so nothing of the host's /usr/include or
# /usr/lib is ever picked up by the cross compiler.
if(DEFINED ENV{LABELSERVER_MINGW_CACHE})
  set(LABELSERVER_MINGW_CACHE_DEFAULT "$ENV{LABELSERVER_MINGW_CACHE}")
else()
  set(LABELSERVER_MINGW_CACHE_DEFAULT /var/cache/labelserver-mingw)
endif()
set(LABELSERVER_MINGW_CACHE "${LABELSERVER_MINGW_CACHE_DEFAULT}"
    CACHE PATH "Static MinGW-w64 builds of OpenSSL and nghttp2, and the Boost and JSON headers")
set(deps "${LABELSERVER_MINGW_CACHE}")
# nghttp2's stamp names its longer header fields, so a cache built before
# them is built again.
include(${CMAKE_CURRENT_LIST_DIR}/nghttp2_field_limit.cmake)
foreach(stamp openssl.stamp ${LABELSERVER_NGHTTP2_STAMP} boost.stamp nlohmann_json.stamp)
  if(NOT EXISTS "${deps}/${stamp}")
    message(FATAL_ERROR "${deps} holds no ${stamp} build: run scripts/build_windows_deps.sh")
  endif()
endforeach()

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION "${deps}/openssl/lib/libcrypto.a"
  INTERFACE_INCLUDE_DIRECTORIES "${deps}/openssl/include"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;user32;advapi32;bcrypt")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION "${deps}/openssl/lib/libssl.a"
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

add_library(PkgConfig::NGHTTP2 STATIC IMPORTED)
set_target_properties(PkgConfig::NGHTTP2 PROPERTIES
  IMPORTED_LOCATION "${deps}/${LABELSERVER_NGHTTP2_DIR}/lib/libnghttp2.a"
  INTERFACE_INCLUDE_DIRECTORIES "${deps}/${LABELSERVER_NGHTTP2_DIR}/include"
  INTERFACE_COMPILE_DEFINITIONS NGHTTP2_STATICLIB)

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${deps}/boost-include"
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${deps}/nlohmann-include")

# Windows 10 is the oldest system served; Asio and the process backend use
# its APIs. The executable carries its C++ runtime, so it needs no DLL beyond
# the system's.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static)
# MinGW's GCC 12 reports a false overlap inside std::string's own
# concatenation at -O2 and above.
add_compile_options(-Wno-restrict)
