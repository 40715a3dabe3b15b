# The theme's components: appended to the lists of CMakeLists.txt.
list(APPEND DESIGN_QML_FILES
  qml/TextLabel.qml
  qml/FocusRing.qml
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
  qml/HomeBanner.qml
  qml/TabContentBottomPad.qml
  qml/RefreshableFlickable.qml
  qml/ServerBannerCard.qml
)
