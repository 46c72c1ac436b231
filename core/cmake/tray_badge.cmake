# The tray badge's geometry is single-precision arithmetic in a fixed order; fused multiply-adds
# would move pixels on the circles' edges.
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/tray_badge.cpp APPEND PROPERTY
  COMPILE_OPTIONS -ffp-contract=off)
