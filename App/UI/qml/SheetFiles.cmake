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
# The billing sheets: payment choice, price confirmation, checkout, the start-now consent and
# the presenter that shows them.
list(APPEND UI_SHEET_QML_FILES
  PriceBreakdownCard.qml
  PriceConfirmSheet.qml
  PaymentChoiceSheet.qml
  CheckoutSheet.qml
  StartNowConsentToggle.qml
  BillingPresenter.qml
)
