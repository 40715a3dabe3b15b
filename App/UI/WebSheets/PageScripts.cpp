#include "App/UI/WebSheets/PageScripts.hpp"

#include <QJsonArray>
#include <QJsonDocument>

namespace nimbra::web {

QString scriptLiteral(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // ["…"] without its brackets. U+2028 and U+2029 end a line in older engines' strings.
    QString literal = QString::fromUtf8(array.mid(1, array.size() - 2));
    literal.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    literal.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return literal;
}

QString routeWatcherScript() {
    return QStringLiteral(R"((function () {
  var seen = location.href;
  var timer = setInterval(function () {
    if (location.href === seen) return;
    clearInterval(timer);
    document.documentElement.style.visibility = 'hidden';
    location.replace(location.href);
  }, 20);
})();)");
}

QString viewportScript() {
    return QStringLiteral(R"((function () {
  var meta = document.querySelector('meta[name=viewport]');
  if (!meta) {
    meta = document.createElement('meta');
    meta.name = 'viewport';
    (document.head || document.documentElement).appendChild(meta);
  }
  meta.content = 'width=device-width, initial-scale=1, maximum-scale=1, user-scalable=no';
})();)");
}

QString prefillScript(const QString& email) {
    return QStringLiteral(R"((function () {
  var email = %1;
  function fill(n) {
    var field = document.querySelector('input[type=email], input[name=email]');
    if (!field) {
      if (n < 20) setTimeout(function () { fill(n + 1); }, 250);
      return;
    }
    if (field.value) return;
    var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(field, email);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
  }
  fill(0);
})();)")
        .arg(scriptLiteral(email));
}

QString readyScript() {
    return QStringLiteral(R"((function () {
  var body = document.body;
  if (!body) return false;
  if ((body.innerText || '').trim().length > 0) return true;
  for (var i = 0; i < body.children.length; i++) {
    var r = body.children[i].getBoundingClientRect();
    if (r.width > 0 && r.height > 0) return true;
  }
  return false;
})())");
}

}  // namespace nimbra::web
