# The theme's components: appended to the lists of CMakeLists.txt.
list(APPEND DESIGN_QML_FILES
  qml/TextLabel.qml
  qml/FocusRing.qml
  qml/ButtonBase.qml
  qml/RowBase.qml
  qml/ModalSheet.qml
  qml/Texts.qml
  qml/SoftShadow.qml
  qml/AccentButton.qml
  qml/TintButton.qml
  qml/NeutralButton.qml
  qml/TextButton.qml
  qml/NeutralCapsuleButton.qml
  qml/SectionHeader.qml
  qml/SectionFooter.qml
  qml/GroupCard.qml
  qml/RowDivider.qml
  qml/RowChevron.qml
  qml/StatusBadge.qml
  qml/PillSegments.qml
  qml/ToastOverlay.qml
  qml/EmptyState.qml
  qml/BrandLoader.qml
  qml/NeutralSpinner.qml
  qml/ShimmerBar.qml
  qml/SkeletonCard.qml
  qml/TabContentBottomPad.qml
  qml/RefreshableFlickable.qml
  qml/HoverTip.qml
)
# The texts are one object per engine, read as `Texts`.
set_source_files_properties(qml/Texts.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
list(APPEND DESIGN_SOURCES Palette.hpp ButtonStyle.hpp ButtonStyle.cpp Texts.hpp Texts.cpp Hairline.hpp
  Hairline.cpp)
