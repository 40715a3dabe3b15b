# The home screen: its column, connect control, status, badges, banner stack and footer.
set(UI_HOME_QML_FILES
  HomeView.qml
  SplitTunnelSheet.qml
)
