# The service host: readiness and stopping notices to systemd (sd_notify).
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(vornik_app PUBLIC PkgConfig::SYSTEMD)
