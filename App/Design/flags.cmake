# Flags of the design module: appended to the lists of CMakeLists.txt.
list(APPEND DESIGN_SOURCES FlagImages.hpp FlagImages.cpp)
