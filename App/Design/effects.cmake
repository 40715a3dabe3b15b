# effects of the design module: appended to the lists of CMakeLists.txt.
# The ring's breathing curves are plain numbers in their own library, so the home screen's rules
# (nimbra_state) read them without the drawing side.
add_library(nimbra_keyframes STATIC Keyframes.cpp)
nimbra_defaults(nimbra_keyframes)

list(APPEND DESIGN_SOURCES Effects.hpp Effects.cpp EffectsItems.hpp EffectsItems.cpp)
list(APPEND DESIGN_LIBS nimbra_keyframes)
list(APPEND DESIGN_QML_FILES
  qml/SpinningArc.qml
  qml/BlinkingDots.qml
  qml/ShakeEffect.qml
  qml/ConnectPressScale.qml
)
