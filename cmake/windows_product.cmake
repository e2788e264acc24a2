# zrn_windows_product(<target>)
# The Windows product's program as it is shipped: its version resource and
# application manifest (platform/windows/program/), and its symbols moved to a
# file of their own beside it, "<program>.debug", which the stripped program
# names with its checksum (a debugger finds it there). The link writes no time
# stamp, so two builds of one commit are byte-identical.
function(zrn_windows_product target)
  set(resources "${PROJECT_SOURCE_DIR}/platform/windows/program/zrnscripting.rc")
  target_sources(${target} PRIVATE "${resources}")
  # The resource compiler reports no dependencies: name what the script reads.
  set_property(SOURCE "${resources}" APPEND PROPERTY OBJECT_DEPENDS
    "${PROJECT_SOURCE_DIR}/platform/windows/program/zrnscripting.exe.manifest"
    "${PROJECT_SOURCE_DIR}/frontend/version.h")
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  # The object copier stamps the header it writes with the time unless
  # SOURCE_DATE_EPOCH names one: 0, no time, as the link leaves it.
  set(objcopy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 "${CMAKE_OBJCOPY}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug "$<TARGET_FILE:${target}>" "$<TARGET_FILE:${target}>.debug"
    COMMAND ${objcopy} --strip-all "--add-gnu-debuglink=$<TARGET_FILE:${target}>.debug" "$<TARGET_FILE:${target}>"
    VERBATIM)
endfunction()
