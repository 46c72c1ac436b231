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

# Installation: the executable and the driver library beside it, the link in bin, the desktop entry
# and the icons.
include(GNUInstallDirs)
set(vornik_exe_dir ${CMAKE_INSTALL_LIBEXECDIR}/vornik-vpn)
set(vornik_icon_sizes 16 24 32 48 64 128 256)
set(vornik_install_dirs ${vornik_exe_dir} ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${vornik_icon_sizes})
  list(APPEND vornik_install_dirs ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Root's service runs and loads what is installed and the person's window and desktop read it, so
# all of it is root's alone to change and readable by everyone, whatever the umask of the install
# (sudo hands on the person's, 077 on a hardened desktop). The rules give each file its mode (0755
# for programs, 0644 for the rest), but cmake makes a missing folder with mkdir, which the umask
# masks. So each folder that is missing, from the first one there down to each destination (a new
# prefix included), is made here first and given 0755 at once; a folder that was there before (the
# system's own /usr/local/bin) keeps its own mode.
install(CODE "set(vornik_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(vornik_install_dirs \"${vornik_install_dirs}\")
  set(vornik_link_target ../${vornik_exe_dir}/vornik-vpn)
  set(vornik_bin ${CMAKE_INSTALL_BINDIR})")
install(CODE [[
  foreach(dir IN LISTS vornik_install_dirs)
    set(missing "")
    cmake_path(SET folder NORMALIZE "${vornik_root}/${dir}")
    while(NOT EXISTS "${folder}")
      list(PREPEND missing "${folder}")
      cmake_path(GET folder PARENT_PATH parent)
      if(parent STREQUAL folder)
        break()
      endif()
      set(folder "${parent}")
    endwhile()
    foreach(folder IN LISTS missing)
      file(MAKE_DIRECTORY "${folder}")
      file(CHMOD "${folder}" DIRECTORY_PERMISSIONS
           OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
  endforeach()
]])
install(PROGRAMS $<TARGET_FILE:vornik-vpn> DESTINATION ${vornik_exe_dir})
# The driver library is built beside the executable, which loads it from its own folder.
install(PROGRAMS $<TARGET_FILE_DIR:vornik-vpn>/wireguard.so DESTINATION ${vornik_exe_dir})
install(CODE [[file(CREATE_LINK "${vornik_link_target}" "${vornik_root}/${vornik_bin}/vornik-vpn" SYMBOLIC)]])
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/desktop/id.vornik.qzr.vpnclient.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${vornik_icon_sizes})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME id.vornik.qzr.vpnclient.png)
endforeach()
