# The control-server client: HTTPS through libcurl (OpenSSL flavour).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(vornik_app PUBLIC PkgConfig::CURL)
