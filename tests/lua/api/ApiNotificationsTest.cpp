// drelk.notifications against the real service with an injected clock: the list operations
// any script may use, and clients bound by plug-ins during their activation.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "services/Notifications.h"

namespace drelk {
namespace {

// Gives each test its own service, clock and interpreter, which is why the ids expected in the
// tests start at '1'. Nothing carries over from one test to the next.
struct NotificationsHost {
  NotificationsHost() {
    // The host is built in the constructor body, when `now` and `notes` already exist, so the
    // address handed to the registrar is that of a finished service.
    host = std::make_unique<test::LuaHost>([this](RegistrarServices& services) { services.notifications = &notes; });
  }
  // Action callbacks hold Lua references, which must go before the interpreter.
  ~NotificationsHost() {
    // Members are destroyed in reverse order, so `host`, declared last, would go before `notes`.
    // Without this explicit clearing, callbacks still held by the list would be released after
    // their interpreter had closed.
    notes.Clear();
    host.reset();
  }

  // Runs `code` as the activation of `plugin`.
  void Activate(const std::string& plugin, const std::string& code) { host->RunAs(plugin, code); }
  // Runs code outside any activation but in the same interpreter. Globals set by Activate stay
  // visible, which is how the tests carry clients and ids from one chunk to the next.
  void Run(const std::string& code) { host->Run(code); }
  template <typename T>
  T Global(const char* name) {
    return host->lua.view()[name].get<T>();
  }

  // Time in seconds. Tests move it forward by hand, so nothing here waits for real time to pass.
  double now = 100.0;
  // The clock lambda holds `this` and reads the field at each call, so a change to `now` takes
  // effect at once. The captured address stays good because the struct can be neither copied nor
  // moved: it has a unique_ptr member and declares its destructor.
  Notifications notes{[this] { return now; }};
  std::unique_ptr<test::LuaHost> host;
};

TEST(ApiNotificationsTest, InstallsNothingWithoutTheService) {
  test::LuaHost host;
  // The whole table is absent, so a script can find out whether notifications exist by comparing
  // with nil.
  host.Run("assert(drelk.notifications == nil)");
}

TEST(ApiNotificationsTest, BindOutsideActivationIsRefused) {
  NotificationsHost h;
  // Run has no plug-in behind it. The refusal comes back as nil and a message, so the script goes
  // on and can inspect both.
  h.Run(R"(
    local client, err = drelk.notifications.bind()
    assert(client == nil and err == 'notifications.bind must run during plugin activation', tostring(err))
  )");
}

TEST(ApiNotificationsTest, EachSeverityPostsAndListsNewestFirst) {
  NotificationsHost h;
  // The clients and ids are globals on purpose: the next chunk checks what this one created.
  h.Activate("tasks", R"(
    client = assert(drelk.notifications.bind())
    ids = {}
    for _, severity in ipairs({ 'info', 'warning', 'error' }) do
      local id, err = client.show({ message = 'm-' .. severity, severity = severity, detail = 'd' })
      assert(err == nil and type(id) == 'string', tostring(err))
      ids[#ids + 1] = id
    end
  )");
  // Ids are decimal strings counted up from 1. The plain list holds just the newest notification,
  // id 3, while list(true) returns all three, newest first, so the info one is at index 3. A
  // notification posted without actions still has an empty `actions` table, and scripts can take
  // its length without a nil check.
  h.Run(R"(
    assert(ids[1] == '1' and ids[2] == '2' and ids[3] == '3')
    local shown = drelk.notifications.list()
    assert(#shown == 1 and shown[1].id == '3' and shown[1].severity == 'error', #shown)
    local all = drelk.notifications.list(true)
    assert(#all == 3)
    assert(all[1].message == 'm-error' and all[2].severity == 'warning' and all[3].severity == 'info')
    assert(all[3].detail == 'd' and type(all[3].actions) == 'table' and #all[3].actions == 0)
    assert(drelk.notifications.count() == 3)
    -- Only the boolean true lists them all.
    assert(#drelk.notifications.list(1) == 1 and #drelk.notifications.list('yes') == 1)
  )");
  EXPECT_EQ(h.notes.Count(), 3u);
}

TEST(ApiNotificationsTest, ExpiryFollowsTheInjectedClock) {
  NotificationsHost h;
  h.Activate("tasks", R"(
    client = assert(drelk.notifications.bind())
    info = client.show({ message = 'default ten seconds' })
  )");
  // An info notification without a duration lasts ten seconds. Posted at 100, it is still shown at
  // 109.5.
  h.now += 9.5;
  h.Run("assert(#drelk.notifications.list() == 1)");
  // At 110.5 the ten seconds are over. Expiry takes the notification off the plain list only: it
  // still counts and still appears in list(true).
  h.now += 1.0;
  h.Run(R"(
    assert(#drelk.notifications.list() == 0)
    assert(drelk.notifications.count() == 1 and #drelk.notifications.list(true) == 1)
    client.show({ message = 'two', duration = 2 })
  )");
  // The second one was posted at 110.5 with two seconds to live, so it ends at 112.5 and is gone
  // at 113.
  h.now += 2.5;
  h.Run(R"(
    assert(#drelk.notifications.list() == 0)
    client.show({ message = 'stays', severity = 'error' })
  )");
  // An error without a duration does not expire, unlike the info message above.
  h.now += 100000;
  h.Run(R"(
    local shown = drelk.notifications.list()
    assert(#shown == 1 and shown[1].message == 'stays')
    client.show({ message = 'no limit', duration = 0 })
  )");
  // A duration of 0 means no limit rather than immediate expiry, even for the info severity, which
  // would otherwise get ten seconds.
  h.now += 100000;
  h.Run("assert(drelk.notifications.list()[1].message == 'no limit')");
}

TEST(ApiNotificationsTest, ActionRunsWhenChosenAndDismisses) {
  NotificationsHost h;
  test::LogCapture log;
  // The three actions cover a callback that succeeds, one that raises, and a table that is
  // callable through its metatable.
  h.Activate("tasks", R"(
    client = assert(drelk.notifications.bind())
    clicks = {}
    id = client.show({ message = 'Build finished', actions = {
      { label = 'Open', on_click = function() clicks[#clicks + 1] = 'open' end },
      { label = 'Fail', on_click = function() error('broken action') end },
      { label = 'Callable', on_click = setmetatable({}, { __call = function() clicks[#clicks + 1] = 'call' end }) },
    } })
  )");
  // An action id is the notification id, a colon and the index counted from 1. act returns true
  // only when the callback ran without raising, and that also removes the notification. A raising
  // callback therefore leaves it in place to be tried again, and the last call returns false
  // because the notification is already gone.
  h.Run(R"(
    local n = drelk.notifications.list()[1]
    assert(#n.actions == 3 and n.actions[1].id == id .. ':1' and n.actions[1].label == 'Open')
    assert(n.actions[2].index == 2 and n.actions[3].enabled == true)
    -- Bad indexes run nothing.
    for _, index in ipairs({ 0, 9, 1.5, 'x', -1 }) do
      assert(drelk.notifications.act(id, index) == false)
    end
    assert(#clicks == 0)
    -- A raising callback leaves the notification in place.
    assert(drelk.notifications.act(id, 2) == false)
    assert(drelk.notifications.count() == 1)
    -- The string '1' counts as the index 1; a callback returning nothing still counts.
    assert(drelk.notifications.act(id, '1') == true)
    assert(clicks[1] == 'open' and drelk.notifications.count() == 0)
    assert(drelk.notifications.act(id, 1) == false)
  )");
  // Exactly one failure is expected: the refused indexes must not log anything. The assertion is
  // fatal because the lines after it read the first element.
  const auto failures = log.WithPrefix("lua callback failed [notification:action]: ");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].text.find("broken action"), std::string::npos);
  EXPECT_NE(failures[0].text.find("stack traceback"), std::string::npos);
  // The callable table and the number id form.
  h.Run(R"(
    local id2 = client.show({ message = 'again', actions = {
      { label = 'Callable', on_click = setmetatable({}, { __call = function() clicks[#clicks + 1] = 'call' end }) },
    } })
    local rows = {}
    for i = 1, 8 do rows[i] = { label = 'a' .. i, on_click = function() clicks[#clicks + 1] = i end } end
    local id8 = client.show({ message = 'eight', actions = rows })
    assert(drelk.notifications.act(tonumber(id8), 8) == true and clicks[#clicks] == 8)
    assert(drelk.notifications.act(id2, 1) == true and clicks[#clicks] == 'call')
  )");
}

TEST(ApiNotificationsTest, DismissHideClearAndIdParsing) {
  NotificationsHost h;
  h.Activate("tasks", R"(
    client = assert(drelk.notifications.bind())
    for i = 1, 6 do client.show({ message = 'n' .. i }) end
  )");
  // Ids are accepted as numbers or as plain digit strings, so number 5 removes the notification
  // and the string '5' then finds nothing. The call without an argument stands apart because a nil
  // inside the list would end ipairs early. After 5 and 4 are dismissed, 1, 2, 3 and 6 remain,
  // which gives the count of 4. Clearing does not restart the numbering: six were posted before,
  // so the next id is '7'.
  h.Run(R"(
    local nf = drelk.notifications
    for _, bad in ipairs({ '0', '', '12a', ' 5', '12345678901234567', {}, true }) do
      assert(nf.dismiss(bad) == false, tostring(bad))
    end
    assert(nf.dismiss() == false)
    assert(nf.dismiss(5) == true and nf.count() == 5)
    assert(nf.dismiss('5') == false)
    assert(nf.dismiss('4') == true and nf.count() == 4)
    -- hide empties the default list only.
    assert(#nf.list() == 1)
    assert(nf.hide() == nil)
    assert(#nf.list() == 0 and nf.count() == 4 and #nf.list(true) == 4)
    assert(nf.clear() == nil)
    assert(nf.count() == 0)
    -- Ids go on from where they were.
    assert(client.show({ message = 'after clear' }) == '7')
  )");
  // Consuming reads the pending redraw request and resets it. This call discards what the steps
  // above left behind, so the check below can only be satisfied by hide.
  h.host->scheduler.ConsumeRedraw();
  h.Run("drelk.notifications.hide()");
  EXPECT_TRUE(h.host->scheduler.ConsumeRedraw());
}

TEST(ApiNotificationsTest, ChangesRequestFramesAndBadIndexesDoNot) {
  NotificationsHost h;
  FrameScheduler& scheduler = h.host->scheduler;
  h.Activate("tasks", "client = assert(drelk.notifications.bind())");
  // Drops requests left from set-up and binding. Each later check also consumes the request, so
  // every step is judged on its own.
  scheduler.ConsumeRedraw();
  h.Run("id = client.show({ message = 'm', actions = { { label = 'a', on_click = function() return false end } } })");
  EXPECT_TRUE(scheduler.ConsumeRedraw());
  h.Run("assert(client.show({ message = '' }) == nil)");
  EXPECT_FALSE(scheduler.ConsumeRedraw()) << "a refusal changes nothing";
  // Index 0 matches no action, so no callback runs, the notification stays and no frame is needed.
  h.Run("assert(drelk.notifications.act(id, 0) == false)");
  EXPECT_FALSE(scheduler.ConsumeRedraw());
  // The callback returns false, yet act reports true and dismisses. Only an error counts as
  // failure; the return value is ignored.
  h.Run("assert(drelk.notifications.act(id, 1) == true and drelk.notifications.count() == 0)");
  EXPECT_TRUE(scheduler.ConsumeRedraw());
  // The notification went with its action, so dismiss reports false. It still requests a frame,
  // unlike the refused message and the bad index above, so the return value does not tell whether
  // a redraw follows.
  h.Run("assert(drelk.notifications.dismiss(id) == false)");
  EXPECT_TRUE(scheduler.ConsumeRedraw());
}

TEST(ApiNotificationsTest, SixtyFiveNotificationsKeepSixtyFour) {
  NotificationsHost h;
  h.Activate("tasks", R"(
    client = assert(drelk.notifications.bind())
    for i = 1, 65 do last = client.show({ message = 'n' .. i }) end
  )");
  // The 65th post pushes out the oldest, id '1'. The list then runs from '65' at index 1 to '2' at
  // index 64. Numbering follows the posts made and not the entries kept, so the next id is '66'.
  h.Run(R"(
    assert(drelk.notifications.count() == 64)
    local all = drelk.notifications.list(true)
    assert(all[64].id == '2' and all[1].id == '65')
    assert(drelk.notifications.dismiss('1') == false)
    assert(client.show({ message = 'next' }) == '66')
  )");
}

TEST(ApiNotificationsTest, MessageTableChecks) {
  NotificationsHost h;
  // Only bind needs an activation. The client it returns keeps working afterwards, as every show
  // call in the chunk below relies on.
  h.Activate("tasks", "client = assert(drelk.notifications.bind())");
  // Each row pairs an argument with the exact refusal, returned as nil and a message and never
  // raised. `big` is exactly 32 KiB and passes, while one more byte fails. Likewise 3600 seconds
  // and a 256-byte label pass, but 3600.5 and 257 do not. NaN is refused although it compares
  // false with both bounds. An unknown field is refused in the message table but tolerated in an
  // action row, as `extra` shows. The count of 0 after the loop proves that a refusal leaves no
  // partial entry.
  h.Run(R"(
    local big = string.rep('x', 32768)
    local fn = function() end
    local cases = {
      { nil, 'Notification client requires a message table.' },
      { 'text', 'Notification client requires a message table.' },
      { { message = 'm', title = 't' }, 'Unknown notification field.' },
      { { message = 'm', [1] = 'x' }, 'Unknown notification field.' },
      { {}, 'Notification message is required and limited to 32 KiB.' },
      { { message = '' }, 'Notification message is required and limited to 32 KiB.' },
      { { message = big .. 'x' }, 'Notification message is required and limited to 32 KiB.' },
      { { message = 42 }, 'Notification message is required and limited to 32 KiB.' },
      { { message = 'm', detail = 5 }, 'Invalid notification detail.' },
      { { message = 'm', detail = big .. 'x' }, 'Invalid notification detail.' },
      { { message = 'm', severity = 'Error' }, 'Notification severity must be info, warning or error.' },
      { { message = 'm', severity = 3 }, 'Invalid notification severity.' },
      { { message = 'm', duration = '10' }, 'Invalid notification duration.' },
      { { message = 'm', duration = 3600.5 }, 'Notification duration must be between 0 and 3600 seconds.' },
      { { message = 'm', duration = -1 }, 'Notification duration must be between 0 and 3600 seconds.' },
      { { message = 'm', duration = math.huge }, 'Notification duration must be between 0 and 3600 seconds.' },
      { { message = 'm', duration = 0 / 0 }, 'Notification duration must be between 0 and 3600 seconds.' },
      { { message = 'm', actions = 'open' }, 'Notifications support at most eight actions.' },
      { { message = 'm', actions = { 'row' } }, 'Invalid notification action.' },
      { { message = 'm', actions = { { label = 'x' } } }, 'Notification actions require a label and on_click function.' },
      { { message = 'm', actions = { { label = '', on_click = fn } } },
        'Notification actions require a label and on_click function.' },
      { { message = 'm', actions = { { label = string.rep('l', 257), on_click = fn } } },
        'Notification actions require a label and on_click function.' },
      { { message = 'm', actions = { { label = 'x', on_click = {} } } },
        'Notification actions require a label and on_click function.' },
      -- Values that raise when read are refused like the ones they stand for, never raised.
      { { message = 'm', actions = { newproxy() } }, 'Notification actions require a label and on_click function.' },
      { { message = 'm', actions = { setmetatable({}, { __index = function() error('no label') end }) } },
        'Notification actions require a label and on_click function.' },
      { { message = 'm', actions = setmetatable({}, { __len = function() error('no length') end }) },
        'Notifications support at most eight actions.' },
      -- A userdata without __len has no length (its byte size is none).
      { { message = 'm', actions = newproxy() }, 'Notifications support at most eight actions.' },
      { { message = 'm', actions = setmetatable({}, { __len = function() return 1 end,
          __index = function() error('no row') end }) }, 'Invalid notification action.' },
    }
    local nine = {}
    for i = 1, 9 do nine[i] = { label = 'a', on_click = fn } end
    cases[#cases + 1] = { { message = 'm', actions = nine }, 'Notifications support at most eight actions.' }
    for i, case in ipairs(cases) do
      local id, err = client.show(case[1])
      assert(id == nil and err == case[2], i .. ': ' .. tostring(err))
    end
    assert(drelk.notifications.count() == 0)
    assert(client.show() == nil)
    -- Accepted edges.
    assert(client.show({ message = big }))
    assert(client.show({ message = 'm', detail = '', duration = 3600 }))
    assert(client.show({ message = 'm', duration = 0, severity = 'warning' }))
    assert(client.show({ message = 'm', actions = {} }))
    assert(client.show({ message = 'm', actions = { { label = string.rep('l', 256), on_click = fn, extra = 1 } } }))
    assert(drelk.notifications.count() == 5)
  )");
}

TEST(ApiNotificationsTest, ClientKeysCountAcrossPlugins) {
  NotificationsHost h;
  h.Activate("tasks", "first = assert(drelk.notifications.bind())");
  h.Activate("other", "second = assert(drelk.notifications.bind())");
  // Ids come from one sequence for the whole service, so clients of different plug-ins do not
  // start again at '1'.
  h.Run(R"(
    a = first.show({ message = 'a', actions = { { label = 'x', on_click = function() end } } })
    b = second.show({ message = 'b', actions = { { label = 'y', on_click = function() end } } })
    assert(a == '1' and b == '2')
  )");
  // Keys are not given to scripts: they show through the owner releases they drive.
  h.notes.ReleaseOwner("tasks:1");
  // Releasing an owner disables its actions but keeps the notification listed. The list is newest
  // first, so index 2 is the one from `tasks`, and the other client's action must stay enabled.
  h.Run(R"(
    local all = drelk.notifications.list(true)
    assert(all[2].actions[1].enabled == false and all[1].actions[1].enabled == true)
  )");
  // The key is the plug-in name and a client number. This is the first client of `other` but the
  // second overall, hence 2: the number is not counted per plug-in.
  h.notes.ReleaseOwner("other:2");
  h.Run("assert(drelk.notifications.list(true)[1].actions[1].enabled == false)");
}

TEST(ApiNotificationsTest, ClientDisposedWithItsPluginReleasesItsActions) {
  NotificationsHost h;
  h.Activate("tasks", R"(
    doomed = assert(drelk.notifications.bind())
    kept = assert(drelk.notifications.bind())
    ran = 0
    one = doomed.show({ message = 'one', actions = { { label = 'Go', on_click = function() ran = ran + 1 end } } })
  )");
  // This callback adds 10 where the first plug-in's adds 1, so the final value of `ran` tells
  // which of the two was executed.
  h.Activate("other", R"(
    foreign = assert(drelk.notifications.bind())
    two = foreign.show({ message = 'two', actions = { { label = 'Go', on_click = function() ran = ran + 10 end } } })
  )");
  // Disposing the plug-in disposes both of its clients, including the one that never posted.
  // Posted notifications survive with their labels, but their actions are disabled and act refuses
  // them. A disposed client answers show with the same message as for a missing table, so callers
  // cannot tell the two cases apart by the text.
  h.host->registrar->DisposePlugin("tasks");
  h.Run(R"(
    assert(drelk.notifications.count() == 2)
    local all = drelk.notifications.list(true)
    assert(all[2].id == one and all[2].actions[1].enabled == false and all[2].actions[1].label == 'Go')
    assert(drelk.notifications.act(one, 1) == false and ran == 0)
    local id, err = doomed.show({ message = 'late' })
    assert(id == nil and err == 'Notification client requires a message table.')
    local id2, err2 = kept.show({ message = 'late' })
    assert(id2 == nil and err2 == 'Notification client requires a message table.')
    -- Another plug-in's actions still work; a second dispose does nothing.
    doomed.dispose()
    assert(drelk.notifications.act(two, 1) == true and ran == 10)
  )");
}

TEST(ApiNotificationsTest, ExplicitDisposeStopsTheClientOnly) {
  NotificationsHost h;
  // Two clients of the same plug-in, each with its own action, show whether disposal works per
  // client or per plug-in.
  h.Activate("tasks", R"(
    a = assert(drelk.notifications.bind())
    b = assert(drelk.notifications.bind())
    ran = {}
    ia = a.show({ message = 'a', actions = { { label = 'x', on_click = function() ran.a = true end } } })
    ib = b.show({ message = 'b', actions = { { label = 'y', on_click = function() ran.b = true end } } })
  )");
  // Disposing `a` disables its posted action and makes its later show calls return nil. The action
  // of `b` still runs, because each client owns its actions separately.
  h.Run(R"(
    assert(a.dispose() == nil)
    assert(drelk.notifications.act(ia, 1) == false and not ran.a)
    assert(drelk.notifications.act(ib, 1) == true and ran.b)
    assert(a.show({ message = 'x' }) == nil)
  )");
}

}  // namespace
}  // namespace drelk
