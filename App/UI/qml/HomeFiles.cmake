# The home screen: its column, connect control, status, badges, banner stack and footer.
set(UI_HOME_QML_FILES
  HomeView.qml
  HomeConnectRing.qml
  HomeServerCapsule.qml
  HomePortHoppingButton.qml
  HomeStatusBlock.qml
  HomeDigitsText.qml
  HomeBadge.qml
  HomeFooter.qml
  HomeBannerStack.qml
  HomeBanner.qml
  ServerBannerCard.qml
  BonusCancelAlert.qml
  SplitTunnelSheet.qml
)
