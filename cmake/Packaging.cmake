# Installation and the Debian package: `cmake --install` puts the program, its .desktop entry and
# its icon under the prefix; `cpack` (DEB) makes the package. Included once the fennex target
# exists. A package build is configured with -DFENNEX_DEVELOPER_BUILD=OFF and an https
# -DFENNEX_SERVICE_URL.
include(GNUInstallDirs)

install(TARGETS fennex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/fennex.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/fennex.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
install(FILES ${PROJECT_SOURCE_DIR}/resources/fennex.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(FENNEX_PACKAGE_MAINTAINER "Fennex developers <fennex@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fennex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Fennex)
set(CPACK_PACKAGE_CONTACT ${FENNEX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Parse short-video and image share links, preview and download their media")
set(CPACK_PACKAGE_DESCRIPTION
    "Fennex sends a pasted share link, with the user's API key, to a parsing service, lists the\n\
work's cover, images and videos, previews them and downloads one or all of them.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps (dpkg-dev) names the libraries the binary links, with their minimum versions: libc6,
# libstdc++6, WebKitGTK, GTK, libsecret, libcurl, OpenSSL, SQLite and the rest. The plugins loaded at run
# time it cannot see, so they are named here: the web view's media plugins, and gdk-pixbuf's WebP
# loader for thumbnails; without dpkg-shlibdeps the libraries are named here too, unversioned.
set(fennex_runtime_plugins gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
    webp-pixbuf-loader)
set(fennex_runtime_libraries libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libcurl4 libssl3
    libsqlite3-0)
find_program(FENNEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(FENNEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(fennex_depends ${fennex_runtime_plugins})
else()
  set(fennex_depends ${fennex_runtime_libraries} ${fennex_runtime_plugins})
endif()
list(JOIN fennex_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Without a CJK font every Chinese text of the window shows as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
include(CPack)
