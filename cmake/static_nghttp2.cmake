# The Linux builds' nghttp2: the static build of Debian's own source package
# that scripts/build_nghttp2.sh leaves in its cache (scripts/setup.sh runs it),
# with the longer header fields the server needs (scripts/lib/debian_sources.sh
# says why). Linked statically, so the installed server never meets the
# system's libnghttp2 and its 64 KiB field limit.
if(DEFINED ENV{LABELSERVER_NGHTTP2_CACHE})
  set(LABELSERVER_NGHTTP2_CACHE_DEFAULT "$ENV{LABELSERVER_NGHTTP2_CACHE}")
else()
  set(LABELSERVER_NGHTTP2_CACHE_DEFAULT /var/cache/labelserver-nghttp2)
endif()
set(LABELSERVER_NGHTTP2_CACHE "${LABELSERVER_NGHTTP2_CACHE_DEFAULT}"
    CACHE PATH "The static nghttp2 build with long header fields")

include(${CMAKE_CURRENT_LIST_DIR}/nghttp2_field_limit.cmake)
if(NOT EXISTS "${LABELSERVER_NGHTTP2_CACHE}/${LABELSERVER_NGHTTP2_STAMP}")
  message(FATAL_ERROR "${LABELSERVER_NGHTTP2_CACHE} holds no nghttp2 build with fields of "
                      "${LABELSERVER_HPACK_LONGEST_FIELD} bytes: run scripts/build_nghttp2.sh")
endif()

add_library(PkgConfig::NGHTTP2 STATIC IMPORTED)
set_target_properties(PkgConfig::NGHTTP2 PROPERTIES
  IMPORTED_LOCATION "${LABELSERVER_NGHTTP2_CACHE}/${LABELSERVER_NGHTTP2_DIR}/lib/libnghttp2.a"
  INTERFACE_INCLUDE_DIRECTORIES "${LABELSERVER_NGHTTP2_CACHE}/${LABELSERVER_NGHTTP2_DIR}/include"
  INTERFACE_COMPILE_DEFINITIONS NGHTTP2_STATICLIB)
