# The WireGuard driver binding: the driver library's record layout (driver/include) and dlopen.
target_include_directories(vornik_app PUBLIC ${PROJECT_SOURCE_DIR}/driver/include)
target_link_libraries(vornik_app PUBLIC ${CMAKE_DL_LIBS})
