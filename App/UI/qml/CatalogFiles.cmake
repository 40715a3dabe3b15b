# The plan catalogue's purchase block and the upgrade screen, with the pieces other screens
# share (the struck former price, the catalogue's texts for QML).
set(UI_CATALOG_QML_FILES
  CatalogPurchaseBlock.qml
  WasPriceRow.qml
  CatalogSelectionMark.qml
  CatalogBadge.qml
  UpgradeTargetsBlock.qml
  UpgradeScreen.qml
)
set(UI_CATALOG_SOURCES CatalogRules.hpp CatalogRules.cpp)
