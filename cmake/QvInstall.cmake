# Where `cmake --install` and the Debian package put the program's files. The program finds
# each of them from its own location (qv/platform/fs.hpp), so the build tree, an installed
# prefix and the package run alike:
#   bin/switcher
#   lib/varek-switcher/qv-html-host                   the page renderer the switcher starts
#   lib/varek-switcher/gstreamer-1.0/libgstqvndi.so   the NDI elements for gst-launch-1.0 and
#                                                     gst-inspect-1.0 (the switcher has its own
#                                                     copy built in)
#   share/varek-switcher/sets/                        the ready-made virtual sets
#   share/varek-switcher/templates/                   the graphics templates (ograf/ the OGraf
#                                                     ones): the default graphics and where the
#                                                     Graphics and OGraf choosers start
#   share/applications/varek-switcher.desktop, share/icons/hicolor/<size>/apps/varek-switcher.*
#   share/doc/varek-switcher/                         copyright, NOTICES, changelog.gz, the
#                                                     README and the guides of docs/ (Help →
#                                                     User guide shows user-guide.md from here)
# Component "program" is all of that; component "standins" (never in the package, and left out
# of a plain `cmake --install`) adds the stand-in NDI, OMT and VMX libraries and the stand-in
# NDI sender to lib/varek-switcher/, for trying NDI and OMT inputs on a machine without the real
# runtimes: `cmake --install build --component standins`.
set(QV_PACKAGE varek-switcher)
set(QV_PRIVATE_DIR lib/${QV_PACKAGE})
set(QV_SHARE_DIR share/${QV_PACKAGE})
set(QV_DOC_DIR share/doc/${QV_PACKAGE})
set(QV_MAINTAINER "Varek Systems <switcher@varek-systems.com>")
set(qv_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(qv_generated ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS switcher RUNTIME DESTINATION bin COMPONENT program)
install(TARGETS qv-html-host RUNTIME DESTINATION ${QV_PRIVATE_DIR} COMPONENT program)
install(TARGETS gstqvndi LIBRARY DESTINATION ${QV_PRIVATE_DIR}/gstreamer-1.0 COMPONENT program
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS qv_pictures LIBRARY DESTINATION ${QV_PRIVATE_DIR}/modules COMPONENT program
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sets/ DESTINATION ${QV_SHARE_DIR}/sets COMPONENT program)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/templates/ DESTINATION ${QV_SHARE_DIR}/templates
        COMPONENT program)

# The desktop entry and its icon in the hicolor theme's sizes, drawn from one SVG.
install(FILES ${qv_packaging}/${QV_PACKAGE}.desktop DESTINATION share/applications
        COMPONENT program)
install(FILES ${qv_packaging}/${QV_PACKAGE}.svg DESTINATION share/icons/hicolor/scalable/apps
        COMPONENT program)
find_program(QV_RSVG_CONVERT rsvg-convert)
set(qv_icons "")
if(QV_RSVG_CONVERT)
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${qv_generated}/icons/${size}x${size}/${QV_PACKAGE}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${qv_generated}/icons/${size}x${size}
      COMMAND ${QV_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${qv_packaging}/${QV_PACKAGE}.svg
      DEPENDS ${qv_packaging}/${QV_PACKAGE}.svg VERBATIM)
    list(APPEND qv_icons ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT program)
  endforeach()
else()
  message(WARNING "rsvg-convert not found (librsvg2-bin): the package carries the SVG icon only")
endif()

# The copyright, the other makers' notices and the changelog.
set(qv_docs ${qv_generated}/doc/copyright ${qv_generated}/doc/NOTICES
            ${qv_generated}/doc/changelog.gz)
set(qv_manual ${qv_generated}/doc/switcher.1.gz)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${qv_docs} ${qv_manual}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/make-package-docs.py
          ${qv_generated}/doc ${PROJECT_VERSION} ${QV_MAINTAINER}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-package-docs.py
          ${PROJECT_SOURCE_DIR}/src/ui/panels/window/notices.cpp
          ${PROJECT_SOURCE_DIR}/src/records/notices/notices.json ${qv_packaging}/switcher.1
  VERBATIM)
add_custom_target(qv_package_files ALL DEPENDS ${qv_icons} ${qv_docs} ${qv_manual})
install(FILES ${qv_docs} DESTINATION ${QV_DOC_DIR} COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/user-guide.md
              ${PROJECT_SOURCE_DIR}/docs/API.md ${PROJECT_SOURCE_DIR}/docs/architecture.md
              ${PROJECT_SOURCE_DIR}/docs/performance.md
        DESTINATION ${QV_DOC_DIR} COMPONENT program)
install(FILES ${qv_manual} DESTINATION share/man/man1 COMPONENT program)

# The stand-ins, only on request.
install(TARGETS qv_ndi_standin qv_omt_standin qv_vmx_standin
        LIBRARY DESTINATION ${QV_PRIVATE_DIR} COMPONENT standins EXCLUDE_FROM_ALL)
set_target_properties(qv-ndi-standin PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS qv-ndi-standin RUNTIME DESTINATION ${QV_PRIVATE_DIR} COMPONENT standins
        EXCLUDE_FROM_ALL)

# The Debian package: `cmake --build build --target package` (scripts/package.sh checks it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QV_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Varek Systems")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QV_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live production vision mixer")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${QV_PACKAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of the program's component: the stand-ins stay out.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME ${QV_PACKAGE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QV_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://varek-systems.com/switcher")
# The lines below the summary line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Varek Switcher switches and mixes live inputs (cameras, capture cards, NDI
and network streams, files, HTML and OGraf graphics) on the GPU into
programme and preview, mixes their sound, and sends the result to screens,
recordings, streams and network outputs at once.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no library link names: the browser the page renderer drives, the media framework's
# plug-ins and Qt's Wayland window plug-in (X11's comes with Qt's GUI library), all loaded or
# started at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-plugins-ugly, gstreamer1.0-nice, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
