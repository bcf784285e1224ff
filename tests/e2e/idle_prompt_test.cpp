// What the prompt costs while the operator thinks: a program waiting for a
// selection sleeps, after a window change too, and a selection typed at an
// idle prompt sends the screen only what it changes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "expected_screens.h"
#include "pty_session.h"
#include "recorded_fixture.h"

namespace {

using e2e::Clock;
using e2e::Menu_With;
using e2e::Screen;
using e2e::Session;
using e2e::Start_Screen;

using Idle_Prompt = e2e::Recorded_Fixture;

// A window change wakes the program once, to draw the screen again; then
// it sleeps as before. A busy wait would take all of the second.
TEST_F(Idle_Prompt, sleeps_after_a_window_change) {
  Session session(recorded());
  ASSERT_TRUE(session.shows(Start_Screen()));
  session.resize(100, 30);
  ASSERT_TRUE(session.shows(Start_Screen()));
  const Clock::duration before = session.processor_time();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(session.running());
  const Clock::duration used = session.processor_time() - before;
  EXPECT_LT(used, std::chrono::milliseconds(300))
      << e2e::Seconds(used) << " of processor time in a second at the prompt";
  session.type("9\r");
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
}

// A selection typed while the program waits for it: the screen gets its
// message and the prompt row, a small part of what the whole menu takes.
// Drawing the whole screen again instead would show the same.
TEST_F(Idle_Prompt, a_selection_sends_only_what_it_changes) {
  Session session(recorded());
  ASSERT_TRUE(session.shows(Start_Screen()));
  const std::size_t whole_screen = session.bytes_since_action();
  const Screen powered_on = Menu_With({{18, e2e::Power_On_18}, {19, e2e::Power_On_19}});
  for (const auto& [keys, screen] :
       {std::pair{"1\r", powered_on}, std::pair{"7\r", e2e::On_And_Enabled_Screen()}}) {
    ASSERT_TRUE(session.settled());
    session.type(keys);
    ASSERT_TRUE(session.shows(screen));
    EXPECT_LT(session.bytes_since_action() * 2, whole_screen)
        << "\"" << keys << "\" sent " << session.bytes_since_action()
        << " bytes; the whole menu takes " << whole_screen;
  }
  session.type("9\r");
  EXPECT_EQ(session.ending(), "exit 0") << session.diagnostics();
}

}  // namespace
