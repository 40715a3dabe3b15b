# Icons of the design module: appended to the lists of CMakeLists.txt.
list(APPEND DESIGN_SOURCES IconProvider.hpp IconProvider.cpp)
list(APPEND DESIGN_QML_FILES qml/Icon.qml)
