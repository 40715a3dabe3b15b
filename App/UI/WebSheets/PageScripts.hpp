#pragma once

#include <QString>

namespace nimbra::web {

// The scripts the embedded view runs in a page's main frame once its document is ready.

// Watches location.href every 20 ms; at the first change it hides the document and replaces the
// location with the new address, so a route change the page makes without loading becomes a real
// navigation that the policy sees.
QString routeWatcherScript();

// One viewport at device width, not zoomable.
QString viewportScript();

// Fills the first "input[type=email], input[name=email]" with `email` unless it holds a value,
// through the input prototype's value setter, then fires bubbling "input" and "change"; looks
// again every 250 ms, 20 times, while the page has no such field. The address goes into the
// script as a JSON string, whatever characters it holds.
QString prefillScript(const QString& email);

// Answers true once the body shows text or a child with a size; false without a body.
QString readyScript();

// `text` as a JSON (and so JavaScript) string literal.
QString scriptLiteral(const QString& text);

}  // namespace nimbra::web
