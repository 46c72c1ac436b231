# ICU: the Unicode rules of text comparisons (white space, full lower-case mapping, UTF-8 scalar
# values) used by the profile, label, workspace-name and network rules.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(vornik_core PUBLIC ICU::uc)
