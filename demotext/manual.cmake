# The manual page demotext.6, made by scdoc from demotext.6.scd into ${MORV_MAN_PAGE}, and
# its compressed copy for installing (without a time stamp, so it is the same every time).
# The page is dated with the release (MORV_RELEASE_EPOCH), not the day of the build.
find_program(SCDOC scdoc REQUIRED)
get_filename_component(man_dir ${MORV_MAN_PAGE} DIRECTORY)
add_custom_command(
  OUTPUT ${MORV_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${MORV_RELEASE_EPOCH}
          sh -c "'${SCDOC}' < '${CMAKE_CURRENT_LIST_DIR}/demotext.6.scd' > '${MORV_MAN_PAGE}'"
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/demotext.6.scd
  COMMENT "Making the manual page demotext.6"
  VERBATIM)
add_custom_command(
  OUTPUT ${MORV_MAN_PAGE}.gz
  COMMAND sh -c "gzip -9nc '${MORV_MAN_PAGE}' > '${MORV_MAN_PAGE}.gz'"
  DEPENDS ${MORV_MAN_PAGE}
  VERBATIM)
add_custom_target(manual ALL DEPENDS ${MORV_MAN_PAGE} ${MORV_MAN_PAGE}.gz)
