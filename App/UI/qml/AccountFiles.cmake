# The account section's plan screens: the active plan with its store section, the plan waiting
# for payment, and the catalogue for an account without a plan.
set(UI_ACCOUNT_QML_FILES
  ActivePlanView.qml
  PlanStoreSection.qml
  PendingUpgradeCancelAlert.qml
  UnpaidPlanView.qml
  PaywallView.qml
)
