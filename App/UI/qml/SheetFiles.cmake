# The home screen's sheets: servers, port hopping, notifications.
set(UI_SHEET_QML_FILES
  ServerSheet.qml
  PortHoppingSheet.qml
  NotificationsSheet.qml
)
