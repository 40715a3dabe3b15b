# The theme's components: appended to the lists of CMakeLists.txt.
list(APPEND DESIGN_QML_FILES
  qml/TextLabel.qml
)
