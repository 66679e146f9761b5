// Failed sign-ins remembered across connections: the throttle on its own with a clock that stands
// still, then through the terminal dialogue, a caller hanging up and calling again.
#include "dialogue_fixture.h"

#include "server/sign_in_throttle.h"

namespace bbs::test {
namespace {

using namespace std::chrono_literals;
using server::SignInThrottle;

// Checks how long a sign-in verdict is held back and when an address is locked out, first on
// SignInThrottle alone and then through DialogueBench. An attempt's delay is fixed when it is
// made, from the failures settled before it: a share for the address, which starts at the plain
// delay and doubles, plus a share for the account once that has failed. An attempt that goes away
// without settle(true) counts as a failure for both. Time stands still until a test moves it, so
// delays are compared exactly.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

server::ServerConfig throttle_config() {
    server::ServerConfig config;
    // An address waits 2, 4, 8, 16 and then 30 s, where doubling would give 32. The account's
    // share is nothing at first, then 2, 4 and 5 s, where doubling would give 8.
    config.failure_delay = 2s;
    config.max_delay = 30s;
    config.account_delay_max = 5s;
    config.lockout_after = 4;
    config.lockout = 60s;
    config.failure_window = 300s;
    return config;
}

// One step: wait, then a wrong password or a right one (expecting its delay), or a look at the
// lock.
struct Step {
    // Added to the clock before the step is carried out, so a case's waits add up.
    std::chrono::milliseconds wait;
    enum { attempt, success, locked, unlocked } what;
    const char* address;
    // Steps that look at the lock can leave this out, as locked() is asked about the address
    // alone.
    const char* user_id = "alice";
    std::chrono::milliseconds delay = 0ms; // for an attempt or a success
};

TEST(SignInThrottle, DelaysLockOutsAndWhatIsForgotten) {
    using S = Step;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Cases about the address use a new user ID for each failure, which keeps the account's share
    // out of the sum. In the account case it is the other way round: each new address pays its
    // plain 2 s, and the account adds 0, 2, 4 and then 5 s. "ALICE" is counted with "alice". A2's
    // second try has one failure of its own, so 4 s, plus the full 5 s.
    const Case cases[] = {
        {"the first verdict waits the plain delay, right or wrong",
         {{0s, S::attempt, "A", "alice", 2s}}},
        {"an address's delay doubles per failure up to max_delay",
         {{0s, S::attempt, "A", "u1", 2s},
          {0s, S::attempt, "A", "u2", 4s},
          {0s, S::attempt, "A", "u3", 8s},
          {0s, S::attempt, "B", "u4", 2s},
          {0s, S::attempt, "A", "u5", 16s}}},
        {"the cap",
         {{0s, S::attempt, "A", "u1", 2s},
          {0s, S::attempt, "A", "u2", 4s},
          {0s, S::attempt, "A", "u3", 8s},
          {0s, S::attempt, "A", "u4", 16s},
          {0s, S::attempt, "A", "u5", 30s},
          {0s, S::attempt, "A", "u6", 30s}}},
        // An owner on an address of their own never waits more than 2 s + 5 s.
        {"an account under attack adds at most account_delay_max for everyone",
         {{0s, S::attempt, "A1", "alice", 2s},
          {0s, S::attempt, "A2", "ALICE", 4s},
          {0s, S::attempt, "A3", "alice", 6s},
          {0s, S::attempt, "A4", "alice", 7s},
          {0s, S::attempt, "owner", "alice", 7s},
          {0s, S::attempt, "A2", "alice", 4s + 5s}}},
        {"a right password waits as long and counts as no failure",
         {{0s, S::attempt, "A", "alice", 2s},
          {0s, S::success, "A", "alice", 4s + 2s},
          {0s, S::success, "A", "alice", 4s + 2s},
          {0s, S::attempt, "A", "alice", 4s + 2s},
          {0s, S::attempt, "A", "alice", 8s + 4s}}},
        {"locked out at lockout_after failures, for lockout, then locked again at once",
         {{0s, S::attempt, "A", "u1", 2s},
          {0s, S::attempt, "A", "u2", 4s},
          {0s, S::attempt, "A", "u3", 8s},
          {0s, S::unlocked, "A"},
          {0s, S::attempt, "A", "u4", 16s},
          {0s, S::locked, "A"},
          {0s, S::unlocked, "B"},
          {59s, S::locked, "A"},
          {1s, S::unlocked, "A"},
          {0s, S::attempt, "A", "u5", 30s},
          {0s, S::locked, "A"}}},
        {"forgotten after failure_window of quiet",
         {{0s, S::attempt, "A", "alice", 2s},
          {299s, S::attempt, "A", "alice", 4s + 2s},
          {299s, S::attempt, "A", "alice", 8s + 4s},
          {300s, S::attempt, "A", "alice", 2s}}},
        {"a lock-out outlasts a shorter window",
         {{0s, S::attempt, "A", "u1", 2s},
          {0s, S::attempt, "A", "u2", 4s},
          {0s, S::attempt, "A", "u3", 8s},
          {0s, S::attempt, "A", "u4", 16s},
          {50s, S::locked, "A"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server::ServerConfig config = throttle_config();
        // Picked by a word in the case's name, so that case has to keep "outlasts" in it. Its last
        // step comes 50 s after the failures, well past the 10 s window but within the 60 s
        // lock-out.
        if (std::string(c.name).find("outlasts") != std::string::npos) config.failure_window = 10s;
        auto now = std::chrono::steady_clock::time_point{} + 1h;
        // The clock is read through a reference to now, so each later change of now is seen by the
        // throttle.
        SignInThrottle throttle(config, [&] { return now; });
        int index = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(index++);
            now += step.wait;
            switch (step.what) {
            case Step::attempt: // dropped unsettled: as a wrong password
                // The attempt is a temporary and is dropped at the end of this statement. The
                // delay compared is thus the one before this failure, and the next step sees one
                // failure more.
                EXPECT_EQ(throttle.attempt(step.address, step.user_id).delay(), step.delay);
                break;
            case Step::success: {
                auto attempt = throttle.attempt(step.address, step.user_id);
                EXPECT_EQ(attempt.delay(), step.delay);
                // Has to come before the attempt leaves the block, where it would count as failed.
                // Settling it as right does not wipe earlier failures: the case with two successes
                // in a row expects 6 s for both.
                attempt.settle(true);
                break;
            }
            case Step::locked: EXPECT_TRUE(throttle.locked(step.address)); break;
            case Step::unlocked: EXPECT_FALSE(throttle.locked(step.address)); break;
            }
        }
    }
}

TEST(SignInThrottle, OffMeansThePlainDelayAlwaysAndNoLockOut) {
    server::ServerConfig config = throttle_config();
    // With the ceiling at the plain delay there is nothing to double, and a lockout_after of 0
    // turns the lock-out off instead of locking at once.
    config.max_delay = config.failure_delay;
    config.account_delay_max = 0s;
    config.lockout_after = 0;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    SignInThrottle throttle(config, [&] { return now; });
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(throttle.attempt("A", "alice").delay(), 2s) << i;
    EXPECT_FALSE(throttle.locked("A"));
}

// Many sign-ins at once from one address (a club behind one router) wait only for the failures
// already settled, not for each other; one whose caller hung up is a failure all the same.
TEST(SignInThrottle, AttemptsUnderWayDoNotCountUntilSettledAndAnAbandonedOneFails) {
    server::ServerConfig config = throttle_config();
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    SignInThrottle throttle(config, [&] { return now; });
    // Holds the attempts open together. The vector may move them as it grows, and that must not
    // count as dropping them, as the zero failures expected below show.
    std::vector<SignInThrottle::Attempt> under_way;
    for (int i = 0; i < 10; ++i) {
        under_way.push_back(throttle.attempt("A", "alice"));
        EXPECT_EQ(under_way.back().delay(), 2s);
    }
    // Starts at 1 and leaves the first attempt open for the clear() below. That drops all ten, but
    // the nine settled ones add nothing, so one failure is counted.
    for (size_t i = 1; i < under_way.size(); ++i)
        under_way[i].settle(true);
    EXPECT_EQ(throttle.address_failures("A"), 0);
    under_way.clear(); // the first caller hung up before the verdict
    EXPECT_EQ(throttle.address_failures("A"), 1);
    EXPECT_EQ(throttle.account_failures("alice"), 1);
    // One failure doubles the address's share to 4 s; bob has none of his own, so nothing is
    // added.
    EXPECT_EQ(throttle.attempt("A", "bob").delay(), 4s);
}

// Addresses beyond the table's bound push out the one quiet the longest, never grow it.
TEST(SignInThrottle, TheTablesAreBounded) {
    server::ServerConfig config = throttle_config();
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    SignInThrottle throttle(config, [&] { return now; });
    throttle.attempt("first", "alice");
    // Makes "first" the older of the two by a second, so that it is clear which one has to go.
    now += 1s;
    throttle.attempt("second", "alice");
    // Together with "first" and "second" this makes one address more than the table holds, so
    // exactly one is pushed out. With a bound of 4 it would be x0, x1 and x2, five addresses in
    // all.
    for (size_t i = 0; i < SignInThrottle::MAX_ENTRIES - 1; ++i)
        throttle.attempt(std::string("x").append(std::to_string(i)),
                         std::string("u").append(std::to_string(i)));
    EXPECT_EQ(throttle.address_failures("first"), 0);
    EXPECT_EQ(throttle.address_failures("second"), 1);
}

TEST(SignInThrottle, UnknownUserIdsAreLoggedByLengthAndHashOnly) {
    // No account matches, so the text could be anything, such as a password typed at the wrong
    // prompt. For a known account the stored spelling is logged, as the last line expects for
    // "ALICE".
    std::string unknown = server::logged_user_id("hunter2-pw", std::nullopt);
    EXPECT_FALSE(has(unknown, "hunter2")) << unknown;
    EXPECT_TRUE(has(unknown, "an unknown user ID (10 characters, #")) << unknown;
    EXPECT_EQ(unknown, server::logged_user_id("hunter2-pw", std::nullopt))
        << "the same text, the same hash";
    EXPECT_NE(unknown, server::logged_user_id("hunter3-pw", std::nullopt));
    EXPECT_EQ(server::logged_user_id("ALICE", std::string("alice")), "\"alice\"");
}

// A guesser who hangs up as soon as the check could have answered learns nothing (a right
// password is held as long) and still pays for the guess on the next call.
TEST(DialogueThrottle, HangingUpBuysNoFasterGuessAndTheOwnerElsewhereWaitsABoundedTime) {
    server::ServerConfig config = bench_config();
    config.max_delay = 30s;
    config.account_delay_max = 5s;
    DialogueBench bench(config);
    bench.start();
    // Each hang-up counts for address and account alike, so both shares grow from call to call. In
    // the fourth the account's 8 s are cut to 5 s.
    const std::chrono::milliseconds expected[] = {2s, 4s + 2s, 8s + 4s, 16s + 5s};
    for (auto delay : expected) {
        SCOPED_TRACE(delay.count());
        bench.type("alice\r");
        bench.answer("wrong-pw\r");
        EXPECT_EQ(bench.wake(), bench.now() + delay);
        // One second is less than the shortest delay, so the call ends with the verdict still
        // pending and the open attempt becomes a failure.
        bench.advance(1s);
        EXPECT_FALSE(has(bench.take(), "Wrong")) << "no verdict before the delay";
        bench.reconnect("192.0.2.7");
    }
    EXPECT_EQ(bench.throttle().address_failures("192.0.2.7"), 4);

    bench.reconnect("198.51.100.1");
    bench.take();
    bench.type("alice\r");
    bench.answer(std::string(ALICE_PASSWORD) + "\r");
    // The new address has no failures and pays the plain 2 s; the account's four failures add the
    // capped 5 s.
    EXPECT_EQ(bench.wake(), bench.now() + 2s + 5s);
    bench.advance(7s);
    // The greeting comes after the terminal detection, which starts once the password is accepted
    // and has to run out first.
    bench.wait_out_detection();
    EXPECT_TRUE(has(bench.take(), "Hello, alice.")) << "the owner is let in";
    EXPECT_EQ(bench.throttle().address_failures("198.51.100.1"), 0);
}

TEST(DialogueThrottle, TheFailureThatLocksTheAddressOutSaysSoAndCloses) {
    server::ServerConfig config = bench_config();
    // Set below max_failures, so the second failure reaches the address's lock-out while the other
    // limit is still far off.
    config.lockout_after = 2;
    config.max_failures = 5;
    DialogueBench bench(config);
    bench.start();
    bench.type("alice\r");
    bench.answer("wrong-pw\r");
    bench.advance(2s);
    EXPECT_TRUE(has(bench.take(), "Wrong user ID or password."));
    bench.type("alice\r");
    bench.answer("wrong-pw\r");
    // Two seconds are enough for the second verdict as well, since max_delay is not raised here as
    // in the test above.
    bench.advance(2s);
    std::string screen = bench.take();
    // The lock-out message follows the password line directly: it takes the place of "Wrong user
    // ID or password." and is not added to it.
    EXPECT_TRUE(has(screen, "Password: \n\nToo many failed sign-ins from your address. Please try "
                            "again later.\n"))
        << screen;
    EXPECT_EQ(bench.closed(), CloseReason::too_many_failures);
    EXPECT_TRUE(bench.throttle().locked("192.0.2.7"));
    EXPECT_TRUE(bench.host().logged("address 192.0.2.7 locked out for 900 s after 2 failed"));
}

} // namespace
} // namespace bbs::test
