# Flags of the design module: appended to the lists of CMakeLists.txt.
list(APPEND DESIGN_SOURCES FlagImages.hpp FlagImages.cpp FlagQml.hpp FlagQml.cpp)
list(APPEND DESIGN_QML_FILES qml/FlagCircle.qml)
