# effects of the design module: appended to the lists of CMakeLists.txt.
list(APPEND DESIGN_SOURCES Effects.hpp Effects.cpp EffectsItems.hpp EffectsItems.cpp)
list(APPEND DESIGN_QML_FILES
  qml/SpinningArc.qml
  qml/BlinkingDots.qml
  qml/ShakeEffect.qml
  qml/ConnectPressScale.qml
)
