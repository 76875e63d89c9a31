# Installed layout. Everything the program looks for beside itself lies in one
# private folder, so the installed program finds it exactly as a build does:
#
#   <prefix>/lib/ryx-reader/ryx-reader        the program
#   <prefix>/lib/ryx-reader/libtdjson.so      the Telegram client library
#   <prefix>/lib/ryx-reader/libryx-reader-window.so  the desktop window (Linux)
#   <prefix>/lib/ryx-reader/web/static/       the page
#   <prefix>/lib/ryx-reader/api_key.json      a packaged API key (optional)
#   <prefix>/bin/ryx-reader                   a relative link to the program
#   <prefix>/lib/systemd/user/ryx-reader.service
#   <prefix>/share/doc/ryx-reader/            README, copyright, changelog
#   <prefix>/share/man/man1/ryx-reader.1.gz
#
# The program resolves /proc/self/exe, so started through the link it still
# looks in lib/ryx-reader.
#
# `cmake --install build` installs it under CMAKE_INSTALL_PREFIX, which the
# unit names the program by (so set it when configuring, not with --prefix);
# `cpack -G DEB` in the build folder makes a Debian package of the same tree
# (scripts/package.sh).

set(RYX_PRIVATE_DIR lib/ryx-reader)
set(RYX_TDJSON_LIBRARY "${PROJECT_SOURCE_DIR}/node_modules/@prebuilt-tdlib/linux-x64-glibc/libtdjson.so"
    CACHE FILEPATH "Telegram client library installed beside the program (scripts/setup.sh fetches it)")
set(RYX_API_KEY_FILE "" CACHE FILEPATH "api_key.json installed beside the program (empty: none)")

install(TARGETS ryx-reader RUNTIME DESTINATION ${RYX_PRIVATE_DIR})
if(TARGET ryx_window)
  install(TARGETS ryx_window LIBRARY DESTINATION ${RYX_PRIVATE_DIR} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/static DESTINATION ${RYX_PRIVATE_DIR}/web)

if(EXISTS "${RYX_TDJSON_LIBRARY}")
  # 0644: a library loaded with dlopen needs no execute bit.
  install(FILES "${RYX_TDJSON_LIBRARY}" DESTINATION ${RYX_PRIVATE_DIR} RENAME libtdjson.so
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
else()
  message(STATUS "No Telegram client library at ${RYX_TDJSON_LIBRARY}: the install step leaves it out "
                 "(run scripts/setup.sh, or set RYX_TDJSON_LIBRARY)")
endif()
if(RYX_API_KEY_FILE)
  install(FILES "${RYX_API_KEY_FILE}" DESTINATION ${RYX_PRIVATE_DIR} RENAME api_key.json)
endif()

# The link is made in the build folder and installed as it is (install keeps
# links), so the same relative target serves every prefix and DESTDIR.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install)
file(CREATE_LINK ../${RYX_PRIVATE_DIR}/ryx-reader ${PROJECT_BINARY_DIR}/install/ryx-reader SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/install/ryx-reader DESTINATION bin)

# The headless service, a systemd user unit (see README: running on a server).
set(RYX_UNIT_PROGRAM ${CMAKE_INSTALL_PREFIX}/bin/ryx-reader)
set(RYX_UNIT_DOC ${CMAKE_INSTALL_PREFIX}/share/doc/ryx-reader/README.md)
configure_file(${PROJECT_SOURCE_DIR}/packaging/ryx-reader.service.in ${PROJECT_BINARY_DIR}/install/ryx-reader.service
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/ryx-reader.service DESTINATION lib/systemd/user)

# Desktop entry and icon for the application menu (the entry starts `gui`).
if(UNIX AND NOT APPLE)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/ryx-reader.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/ryx-reader.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()

# Documentation. Debian wants these compressed, without a time stamp.
function(ryx_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()
ryx_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/install/changelog.gz)
ryx_gzip(${PROJECT_SOURCE_DIR}/packaging/ryx-reader.1 ${PROJECT_BINARY_DIR}/install/ryx-reader.1.gz)
add_custom_target(ryx_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/install/changelog.gz
                                       ${PROJECT_BINARY_DIR}/install/ryx-reader.1.gz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_BINARY_DIR}/install/changelog.gz
        DESTINATION share/doc/ryx-reader)
install(FILES ${PROJECT_BINARY_DIR}/install/ryx-reader.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
        RENAME ryx-reader)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ryx-reader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT "RYX Reader maintainers <maintainers@ryx-reader.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read-only Telegram signal reader for the Corvanta EA (MetaTrader 5)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The RYX Reader logs into your own Telegram account strictly read-only, reads\n"
    "the trading-signal channels you choose, recognises each new, edited or\n"
    "deleted message and appends every trade event to a journal in the\n"
    "MetaTrader 5 terminal's Common files folder, where the Corvanta EA reads it.\n"
    "A local web page drives it; a systemd user unit runs it headless.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time libraries, read off the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
