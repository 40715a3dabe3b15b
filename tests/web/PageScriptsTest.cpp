// The page scripts run in a small stand-in of the page (a JavaScript engine with just the DOM
// parts they touch), so their logic is checked without the web engine.
#include <gtest/gtest.h>

#include <QJSEngine>

#include "App/UI/WebSheets/PageScripts.hpp"
#include "tests/fakes/QtTestSupport.hpp"

namespace nimbra::web {
namespace {

// document.querySelector gives `field` once `present` is set; the input prototype's value setter
// records its calls; setTimeout queues callbacks that the test runs by hand.
constexpr const char* kPage = R"(
var log = [];
var timers = [];
var present = false;
function HTMLInputElement() {}
Object.defineProperty(HTMLInputElement.prototype, 'value', {
  get: function () { return this._value || ''; },
  set: function (v) { log.push('set'); this._value = v; }
});
var field = new HTMLInputElement();
field.dispatchEvent = function (e) { log.push(e.type + (e.bubbles ? '+' : '-')); };
function Event(type, init) { this.type = type; this.bubbles = !!(init && init.bubbles); }
var document = { querySelector: function (s) {
  log.push('q:' + s); return present ? field : null; } };
function setTimeout(f, ms) { timers.push(ms); timers.f = f; }
function tick() { var f = timers.f; timers.f = null; if (f) f(); }
)";

class PageScriptsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(js.evaluate(QString::fromUtf8(kPage)).isError()); }
    QString eval(const QString& code) {
        const QJSValue value = js.evaluate(code);
        EXPECT_FALSE(value.isError()) << value.toString().toStdString();
        return value.toString();
    }
    bool appReady_ = (test::ensureApp(), true);
    QJSEngine js;
};

TEST_F(PageScriptsTest, LiteralCarriesAnyAddressExactly) {
    for (const QString& text :
         {QStringLiteral("user+tag@x.org"), QStringLiteral("a\"b\\c@x.org"),
          QStringLiteral("x';alert(1);//@x.org"), QStringLiteral("</script>\n\t@x.org"),
          QString(QChar(0x2028)) + QStringLiteral("ü@x.org")}) {
        EXPECT_EQ(eval(scriptLiteral(text)), text);
    }
}

TEST_F(PageScriptsTest, PrefillFillsAnEmptyFieldThroughTheSetterAndFiresEvents) {
    const QString email = QStringLiteral("a\"b\\c+tag@x.org");
    eval(QStringLiteral("present = true;"));
    eval(prefillScript(email));
    EXPECT_EQ(eval(QStringLiteral("field.value")), email);
    EXPECT_EQ(eval(QStringLiteral("log.slice(1).join(' ')")), QStringLiteral("set input+ change+"));
    EXPECT_EQ(eval(QStringLiteral("log[0]")),
              QStringLiteral("q:input[type=email], input[name=email]"));
}

TEST_F(PageScriptsTest, PrefillLeavesATypedValueAlone) {
    eval(QStringLiteral("present = true; field._value = 'typed@x.org';"));
    eval(prefillScript(QStringLiteral("other@x.org")));
    EXPECT_EQ(eval(QStringLiteral("field.value")), QStringLiteral("typed@x.org"));
    EXPECT_EQ(eval(QStringLiteral("log.length")), QStringLiteral("1"));
}

TEST_F(PageScriptsTest, PrefillLooksAgainTwentyTimesThenGivesUp) {
    eval(prefillScript(QStringLiteral("late@x.org")));
    for (int i = 0; i < 20; ++i) eval(QStringLiteral("tick();"));
    EXPECT_EQ(eval(QStringLiteral("timers.length")), QStringLiteral("20"));
    EXPECT_EQ(eval(QStringLiteral("timers.every(function (ms) { return ms === 250; })")),
              QStringLiteral("true"));
    // Twenty-one looks in all; nothing more is scheduled.
    eval(QStringLiteral("tick();"));
    EXPECT_EQ(eval(QStringLiteral("timers.length")), QStringLiteral("20"));
    EXPECT_EQ(eval(QStringLiteral("log.length")), QStringLiteral("21"));

    // A field that appears in time is filled.
    eval(QStringLiteral("log = []; timers = []; ") + prefillScript(QStringLiteral("late@x.org")));
    eval(QStringLiteral("tick(); present = true; tick();"));
    EXPECT_EQ(eval(QStringLiteral("field.value")), QStringLiteral("late@x.org"));
}

}  // namespace
}  // namespace nimbra::web
