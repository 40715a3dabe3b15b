# effects of the design module: appended to the lists of CMakeLists.txt.
list(APPEND DESIGN_SOURCES Effects.hpp Effects.cpp)
