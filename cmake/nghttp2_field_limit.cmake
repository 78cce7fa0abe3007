# The longest header field the project's nghttp2 builds decode, as the script
# that patches them sets it, and the folder and stamp their caches hold it in.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/debian_sources.sh" field_limit_line
     REGEX "^NGHTTP2_HD_MAX_NV=[0-9]+$")
string(REGEX REPLACE "^NGHTTP2_HD_MAX_NV=" "" LABELSERVER_HPACK_LONGEST_FIELD "${field_limit_line}")
if(NOT LABELSERVER_HPACK_LONGEST_FIELD)
  message(FATAL_ERROR "scripts/lib/debian_sources.sh sets no NGHTTP2_HD_MAX_NV")
endif()
set(LABELSERVER_NGHTTP2_DIR "nghttp2-hd-max-nv-${LABELSERVER_HPACK_LONGEST_FIELD}")
set(LABELSERVER_NGHTTP2_STAMP "${LABELSERVER_NGHTTP2_DIR}.stamp")
