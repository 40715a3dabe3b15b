# The account's payments and devices screens.
set(UI_ACCOUNT_HISTORY_QML_FILES
  HistoryScreen.qml
  DevicesScreen.qml
)
