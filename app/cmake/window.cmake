# The window: GTK 3 and WebKitGTK 4.1 for the window and its page, libdbusmenu-glib for the tray
# icon's menu over D-Bus, and the built-in files compiled into the executable as a GResource.
pkg_check_modules(WINDOW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 dbusmenu-glib-0.4 gio-2.0)
target_link_libraries(vornik_app PUBLIC PkgConfig::WINDOW)

find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(VORNIK_WINDOW_RESOURCES_XML ${CMAKE_CURRENT_SOURCE_DIR}/window.gresource.xml)
set(VORNIK_WINDOW_RESOURCES_C ${CMAKE_CURRENT_BINARY_DIR}/window_resources.c)
file(GLOB VORNIK_WINDOW_RESOURCE_FILES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/* ${CMAKE_CURRENT_SOURCE_DIR}/icons/*.png)
add_custom_command(
  OUTPUT ${VORNIK_WINDOW_RESOURCES_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --target=${VORNIK_WINDOW_RESOURCES_C}
          --sourcedir=${CMAKE_CURRENT_SOURCE_DIR} ${VORNIK_WINDOW_RESOURCES_XML}
  DEPENDS ${VORNIK_WINDOW_RESOURCES_XML} ${VORNIK_WINDOW_RESOURCE_FILES}
  COMMENT "Building the window's built-in files")
# An object library, so that the resources' constructor is linked into every program that uses
# the window, not dropped from the static library as unreferenced.
add_library(vornik_window_resources OBJECT ${VORNIK_WINDOW_RESOURCES_C})
target_link_libraries(vornik_window_resources PRIVATE PkgConfig::WINDOW)
target_sources(vornik_app INTERFACE $<TARGET_OBJECTS:vornik_window_resources>)

# Installation: the executable and the driver library beside it, the desktop entry and the icons.
# Root's service runs and loads what is installed, so every file and every folder made for it gets
# a mode that lets only its owner (root, who installs) change it, whatever the umask of the install:
# the rules' own modes for the files (0755 for programs, 0644 for the rest), and this for folders.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS $<TARGET_FILE:vornik-vpn> DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vornik-vpn)
# The driver library is built beside the executable, which loads it from its own folder.
install(PROGRAMS $<TARGET_FILE_DIR:vornik-vpn>/wireguard.so DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vornik-vpn)
# The link in bin. A bin folder made here gets the mode above; one that is there already (the
# system's own /usr/local/bin) keeps its own.
install(CODE "set(vornik_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(vornik_link_target ../${CMAKE_INSTALL_LIBEXECDIR}/vornik-vpn/vornik-vpn)
  set(vornik_folder_mode ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})")
install(CODE [[
  if(NOT IS_DIRECTORY "${vornik_bin}")
    file(MAKE_DIRECTORY "${vornik_bin}")
    file(CHMOD "${vornik_bin}" DIRECTORY_PERMISSIONS ${vornik_folder_mode})
  endif()
  file(CREATE_LINK "${vornik_link_target}" "${vornik_bin}/vornik-vpn" SYMBOLIC)
]])
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/desktop/id.vornik.qzr.vpnclient.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME id.vornik.qzr.vpnclient.png)
endforeach()
