# The tunnel interface's address, MTU and routes over rtnetlink (libnl-route-3, as the driver
# library uses); its DNS servers through systemd-resolved over sd-bus (libsystemd, linked for the
# service host already).
pkg_check_modules(TUNNEL_NL REQUIRED IMPORTED_TARGET libnl-3.0 libnl-route-3.0)
target_link_libraries(vornik_app PUBLIC PkgConfig::TUNNEL_NL)
