// The bridge's page script as the WebBrowser control runs it: an engine without a
// Promise (JavaScriptCore with its own taken away), window.external as the control's
// channel gives it (fernhollowPost(message, callback), answered later), and timers run
// when the test says. The script must bring its own Promise, and calls, replies, errors,
// refusals and events must come out as on GTK.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "server/bridge_internal.h"

namespace fernhollow {
namespace {

// The control's page, reduced to what the bridge's script touches.
constexpr char kPage[] = R"js(
var window = this;
window.Promise = undefined;
var timers = [];
function setTimeout(work) { timers.push(work); }
function runTimers() { while (timers.length) timers.shift()(); }
var posted = [];
var refuse = false;
window.external = {
  fernhollowPost: function (message, callback) {
    if (refuse) throw new Error("only the program's own page may call the program");
    posted.push({message: message, callback: callback});
  }
};
var log = [];
function record(what) { return function (value) { log.push(what + " " + JSON.stringify(value)); }; }
function failed(what) { return function (error) { log.push(what + " failed: " + error.message); }; }
)js";

class BridgeScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        context_ = jsc_context_new();
        Run(kPage);
        Run(BridgeScript(kControlPostExpression));
    }
    void TearDown() override { g_object_unref(context_); }

    // The script's value as text; an exception fails the test.
    std::string Run(const std::string& script) {
        JSCValue* value =
            jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size()));
        if (JSCException* exception = jsc_context_get_exception(context_)) {
            ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << script;
            jsc_context_clear_exception(context_);
        }
        char* text = jsc_value_to_string(value);
        std::string result = text != nullptr ? text : "";
        g_free(text);
        g_object_unref(value);
        return result;
    }
    std::string Log() { return Run("runTimers(); var text = log.join('\\n'); log = []; text"); }
    // For chains that run side by side, whose order among each other no Promise fixes.
    std::string SortedLog() {
        return Run("runTimers(); var text = log.sort().join('\\n'); log = []; text");
    }

    JSCContext* context_ = nullptr;
};

TEST_F(BridgeScriptTest, ItBringsAPromiseAndCallsResolveAndRejectAsOnGtk) {
    EXPECT_EQ(Run("typeof new Promise(function () {}).then + ' ' +"
                  "(Promise.toString().indexOf('[native') < 0)"),
              "function true");
    EXPECT_EQ(Run("typeof fernhollow.call + typeof fernhollow.on + typeof fernhollow.off"),
              "functionfunctionfunction");
    Run("fernhollow.call('add', 2, 40.5).then(record('add'), failed('add'));"
        "fernhollow.call('echo', 'ß 🌿', {b: [1, null]}).then(record('echo'));"
        "fernhollow.call('fails').then(record('fails'), failed('fails'));"
        "fernhollow.call('nothing')['catch'](failed('nothing'));");
    EXPECT_EQ(Run("posted.length + ' ' + posted[0].message + ' ' + posted[1].message"),
              R"(4 {"name":"add","args":[2,40.5]} {"name":"echo","args":["ß 🌿",{"b":[1,null]}]})");
    EXPECT_EQ(Log(), "");  // nothing before the replies
    // Replies in another order than the calls, as the pool gives them.
    Run(R"js(posted[3].callback('{"error":"no such function: nothing","ok":false}');
             posted[1].callback('{"ok":true,"value":["ß 🌿",{"b":[1,null]}]}');
             posted[2].callback('{"error":"the disk is full","ok":false}');
             posted[0].callback('{"ok":true,"value":42.5}');)js");
    EXPECT_EQ(Log(),
              "nothing failed: no such function: nothing\n"
              "echo [\"ß 🌿\",{\"b\":[1,null]}]\n"
              "fails failed: the disk is full\n"
              "add 42.5");
    // A call the channel refuses rejects; it never reaches the host.
    Run("refuse = true; fernhollow.call('add', 1, 2).then(record('refused'), failed('refused'));");
    EXPECT_EQ(Log(), "refused failed: only the program's own page may call the program");
    EXPECT_EQ(Run("posted.length"), "4");
}

TEST_F(BridgeScriptTest, TheSmallPromiseChainsAdoptsAndGathers) {
    Run(R"js(
      var later;
      new Promise(function (resolve) { later = resolve; })
        .then(function (v) { return v + 1; })
        .then(function (v) { return new Promise(function (resolve) { resolve(v * 10); }); })
        .then(function (v) { throw new Error("at " + v); })
        .then(record("skipped"))
        ['catch'](function (e) { return e.message; })
        .then(record("chain"));
      later(1); later(5);
      Promise.all([Promise.resolve(1), 2, {then: function (ok) { ok(3); }}]).then(record("all"));
      Promise.all([Promise.reject(new Error("no")), 1]).then(record("all"), failed("all"));
      Promise.all([]).then(record("none"));
      new Promise(function () { throw new Error("thrown"); }).then(null, failed("executor"));
      var self = new Promise(function (resolve) { setTimeout(function () { resolve(self); }); });
      self.then(null, function (e) { log.push("self " + (e instanceof TypeError)); });
    )js");
    EXPECT_EQ(SortedLog(),
              "all [1,2,3]\n"
              "all failed: no\n"
              "chain \"at 20\"\n"
              "executor failed: thrown\n"
              "none []\n"
              "self true");
}

TEST_F(BridgeScriptTest, EventsReachTheirListenersInOrder) {
    Run("var tick = record('tick'); fernhollow.on('tick', tick); fernhollow.on('tick', "
        "record('also'));");
    Run(EventScript("tick", R"({"count":1,"text":"</script>  ß 🌿"})"));
    Run(EventScript("tick", "2"));
    Run(EventScript("other", "3"));
    Run("fernhollow.off('tick', tick);");
    Run(EventScript("tick", "4"));
    EXPECT_EQ(Log(),
              "tick {\"count\":1,\"text\":\"</script>\u2028\u2029ß 🌿\"}\n"
              "also {\"count\":1,\"text\":\"</script>\u2028\u2029ß 🌿\"}\n"
              "tick 2\nalso 2\nalso 4");
}

}  // namespace
}  // namespace fernhollow
