// The load generator's connections, each on one of the generator's Asio loops: desktop-client
// players, terminal players, echo and redis clients (the baselines), idle users and sign-in
// floods.
//
// A player keeps one command outstanding. Closed loop: the next command goes out as soon as
// the answer is in. Open loop: each session's commands fall due at random, independently of
// every other session's, at its share of the offered rate on average; a command's latency is
// counted from when it was due, so a host that falls behind is charged for the wait too.
#pragma once
#include "latency.h"
#include "server/frame.h"

#include "boost_asio.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace loadgen {

using Clock = std::chrono::steady_clock;

// What the sessions of one loop share. The recorders and the random source belong to the
// loop's thread; the flags and counts are read and set from the driver's.
struct Run {
    Run(asio::io_context& loop, unsigned seed) : io(loop), random(seed) {}
    asio::io_context& io;
    std::atomic<bool> measuring = false;
    std::atomic<bool> stopping = false;
    Recorder link, telnet, echo, redis, sign_in;
    std::atomic<long> ready = 0;  // sessions that are signed in and playing
    std::atomic<long> failed = 0; // sessions the host closed or refused
    std::mt19937 random;
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    // interval 0: closed loop; otherwise the time between this session's commands.
    Session(Run& run, asio::ip::tcp::endpoint where, Recorder* recorder,
            std::chrono::nanoseconds interval);
    virtual ~Session() = default;
    // Runs f on the session's own loop: the driver's thread controls sessions only this way.
    void post(std::function<void(Session&)> f);
    void start();
    void stop();
    // A new pace from the next command on (0: closed loop).
    void set_interval(std::chrono::nanoseconds interval) {
        interval_ = interval;
        rephase_ = true;
    }

    // A held session sends nothing after its outstanding command is answered, until resume():
    // the loads on several servers can then take turns on one machine.
    void hold() { held_ = true; }
    void resume();

  protected:
    virtual void connected() = 0;
    virtual void received(std::string_view bytes) = 0;
    // Sends the next command (called when it is due).
    virtual void issue() = 0;
    void send(std::string bytes);
    // The session has signed in: its commands start now.
    void begin_play();
    // The outstanding command has its answer: its latency is counted and the next is planned.
    void answered();
    void fail();
    // The host will close now, and that is no failure.
    void expect_end() { end_expected_ = true; }
    Run& run_;
    asio::ip::tcp::socket socket_;

  private:
    void read();
    void flush();
    void plan_next();
    void next_in_closed_loop(Clock::time_point now); // sends now unless held
    void start_phase(Clock::time_point now);
    void due_now(); // the open loop's command is due
    asio::ip::tcp::endpoint where_;
    Recorder* recorder_;
    std::chrono::nanoseconds interval_;
    asio::steady_timer timer_;
    std::array<char, 16384> buffer_{};
    std::deque<std::string> writes_;
    Clock::time_point started_{}, due_{};
    bool playing_ = false, done_ = false, end_expected_ = false, rephase_ = false;
    bool held_ = false, parked_ = false; // parked: held with nothing outstanding
};

std::shared_ptr<Session> link_player(Run& run, asio::ip::tcp::endpoint where, std::string user,
                                     std::string password, std::chrono::nanoseconds interval);
std::shared_ptr<Session> telnet_player(Run& run, asio::ip::tcp::endpoint where, std::string user,
                                       std::string password, std::chrono::nanoseconds interval);
// Sends a message of the size of a client-link command and waits for it to come back.
std::shared_ptr<Session> echo_client(Run& run, asio::ip::tcp::endpoint where,
                                     std::chrono::nanoseconds interval);
// Sends an inline PING to redis-server and waits for its +PONG.
std::shared_ptr<Session> redis_client(Run& run, asio::ip::tcp::endpoint where,
                                      std::chrono::nanoseconds interval);
// Signs in by telnet and stays at the host menu, reading what it is sent, typing nothing.
std::shared_ptr<Session> idle_user(Run& run, asio::ip::tcp::endpoint where, std::string user,
                                   std::string password);
// One client-link sign-in: connect, LOGIN, the answer (its latency in run.sign_in), BYE.
std::shared_ptr<Session> sign_in_once(Run& run, asio::ip::tcp::endpoint where, std::string user,
                                      std::string password);

// The bytes of the echo clients' message: a client-link COMMAND frame for "sau:spin".
std::string echo_message();

} // namespace loadgen
