#include "capability/plugin_router.h"

#include <gtest/gtest.h>

#include "capability/app_plugin.h"
#include "capability/event_plugin.h"

namespace orva::capability {
namespace {

// Records the page's events.
class RecordingSink : public ipc::EventSink {
 public:
  // Joins name and payload with one space, so an event compares as a single string, such as
  // "to-main null".
  void Emit(const std::string& event, const std::string& payload) override {
    events.push_back(event + " " + payload);
  }
  void SendChannel(uint64_t, const std::string&) override {}
  std::vector<std::string> events;
};

// Turns the callback answer into a return value. The callback writes to locals of this function,
// so it works just for parts that answer before the router's Route returns.
ipc::Reply Route(const PluginRouter& router, const std::string& key, const Json& args = Json::object(),
                 bool local = true) {
  std::optional<ipc::Reply> answer;
  int answers = 0;
  router.Route(key, args, "main", local, [&](ipc::Reply r) {
    answer = std::move(r);
    ++answers;
  });
  // A command must answer exactly once; zero answers and a double answer both fail here, with the
  // key in the message.
  EXPECT_EQ(answers, 1) << key;
  return answer.value_or(ipc::Reply::Error("no answer"));
}

class PluginRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<PluginRow> window;
    for (const char* command : {"minimize", "set_size"}) {
      // The command pointer is captured by value because the loop variable changes; it points to a
      // string literal, so it stays valid for the rows' whole life.
      window.push_back({command, {}, [this, command](PluginCall call) {
                          ran_.push_back(command);
                          call.respond(ipc::Reply::Null());
                        }});
    }
    router_.AddPlugin("window", std::move(window));
    router_.AddPlugin("app", AppPluginRows({"Orva", "1.1.97", "com.palvo.workshop"}));
    router_.AddPlugin("event", events_.Rows());
    router_.AddPlugin("path", PathPluginRows());
  }

  // Must stay declared before events_, which is initialised from it; members are built in
  // declaration order.
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  EventPlugin events_{sink_};
  PluginRouter router_;
  std::vector<std::string> ran_;
};

TEST_F(PluginRouterTest, RefusedCallsNeverReachAPart) {
  // The fixture does register a set_size row, so the empty ran_ below proves that the refusal
  // comes before the row is run.
  EXPECT_EQ(Route(router_, "plugin:window|set_size", {{"value", 1}}).error(),
            "Command plugin:window|set_size not allowed by ACL");
  // The last argument marks the caller as not local, which is enough for the access table to
  // refuse the command.
  EXPECT_EQ(Route(router_, "plugin:window|close", {}, false).error(), "Command plugin:window|close not allowed by ACL");
  // A command unknown to the access table gets "not found", a different text from a refusal.
  EXPECT_EQ(Route(router_, "plugin:window|warp", {}).error(), "Command plugin:window|warp not found");
  EXPECT_TRUE(ran_.empty());
  EXPECT_TRUE(Route(router_, "plugin:window|minimize").value().is_null());
  EXPECT_EQ(ran_, std::vector<std::string>{"minimize"});
}

TEST_F(PluginRouterTest, AllowedCommandsWithoutAPartAnswerAClearError) {
  // Two ways to lack an implementation give the same text: no tray part was added at all, while
  // the path part exists but has no row for resolve_directory.
  EXPECT_EQ(Route(router_, "plugin:tray|new").error(), "Command plugin:tray|new is not available on this system");
  EXPECT_EQ(Route(router_, "plugin:path|resolve_directory").error(),
            "Command plugin:path|resolve_directory is not available on this system");
}

TEST_F(PluginRouterTest, AppPartAnswersIdentityAndPlatform) {
  EXPECT_EQ(Route(router_, "plugin:app|name").value(), "Orva");
  EXPECT_EQ(Route(router_, "plugin:app|version").value(), "1.1.97");
  EXPECT_EQ(Route(router_, "plugin:app|identifier").value(), "com.palvo.workshop");
  EXPECT_EQ(Route(router_, "plugin:app|platform").value(), "linux");
}

TEST_F(PluginRouterTest, EventListenersAndEmits) {
  // The reply is the listener's id, which the unlisten call below has to pass back as eventId.
  Json id = Route(router_, "plugin:event|listen", {{"event", "orva://close-requested"}, {"handler", 3}}).value();
  EXPECT_TRUE(events_.HasListener("orva://close-requested"));
  Route(router_, "plugin:event|emit", {{"event", "saved"}, {"payload", {{"n", 1}}}});
  // No payload is given here, so the sink records null. The next call names another target and
  // must leave no record.
  Route(router_, "plugin:event|emit_to", {{"target", "main"}, {"event", "to-main"}});
  Route(router_, "plugin:event|emit_to", {{"target", "other"}, {"event", "to-other"}});
  EXPECT_EQ(sink_->events, (std::vector<std::string>{"saved {\"n\":1}", "to-main null"}));
  EXPECT_EQ(Route(router_, "plugin:event|emit", {{"event", "bad name!"}}).error(),
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  Route(router_, "plugin:event|unlisten", {{"event", "orva://close-requested"}, {"eventId", id}});
  EXPECT_FALSE(events_.HasListener("orva://close-requested"));
}

TEST_F(PluginRouterTest, PathPartFollowsTheHostsPathRules) {
  // The pieces are joined and then normalised: /a/b/../c/d.mp4 becomes /a/c/d.mp4.
  EXPECT_EQ(Route(router_, "plugin:path|join", {{"paths", {"/a/b", "../c", "d.mp4"}}}).value(), "/a/c/d.mp4");
  // The ext argument is given with its dot and cut from the name, whereas extname below answers
  // without the dot.
  EXPECT_EQ(Route(router_, "plugin:path|basename", {{"path", "/a/b/clip.mp4"}, {"ext", ".mp4"}}).value(), "clip");
  EXPECT_EQ(Route(router_, "plugin:path|extname", {{"path", "/a/b/clip.mp4"}}).value(), "mp4");
  EXPECT_EQ(Route(router_, "plugin:path|dirname", {{"path", "/a/b/clip.mp4"}}).value(), "/a/b");
  EXPECT_EQ(Route(router_, "plugin:path|is_absolute", {{"path", "a/b"}}).value(), false);
  EXPECT_EQ(Route(router_, "plugin:path|normalize", {{"path", "/a/./b/../c"}}).value(), "/a/c");
}

TEST_F(PluginRouterTest, DeclaredArgumentsAreReadWithTheHostCommandsTexts) {
  EXPECT_EQ(Route(router_, "plugin:path|join", {}).error(),
            "invalid args `paths` for command `join`: command join missing required key paths");
  // The error text quotes both the type and the value that arrived, so the number 5 shows up as
  // integer `5`.
  EXPECT_EQ(Route(router_, "plugin:path|basename", {{"path", 5}}).error(),
            "invalid args `path` for command `basename`: invalid type: integer `5`, expected a string");
  // The access table still answers first.
  EXPECT_EQ(Route(router_, "plugin:path|join", {}, false).error(), "Command plugin:path|join not allowed by ACL");
}

}  // namespace
}  // namespace orva::capability
