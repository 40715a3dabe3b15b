# The home screen's sheets: servers, port hopping, notifications, and the pieces they share.
set(UI_SHEET_QML_FILES
  SheetButton.qml
  SheetHeader.qml
  ServerSheetRow.qml
  NotificationRow.qml
  ServerSheet.qml
  PortHoppingSheet.qml
  NotificationsSheet.qml
)
