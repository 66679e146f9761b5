// What every terminal transport shares: the dialogue's requests carried out on the host's loop.
#include "server/terminal_connection.h"

#include "server/hash_pool.h"
#include "server/server.h"

namespace bbs::server {

// The dialogue gets *this while the transport's own class is still unbuilt, so its constructor may
// only store the reference: write_terminal has no override to run yet.
TerminalConnection::TerminalConnection(Server& server, asio::ip::tcp::socket socket,
                                       std::string address, TerminalFacts facts)
    : Connection(server, std::move(socket), std::move(address)),
      dialogue_(
          *this, server.config(), server.accounts(), server.throttle(),
          [] { return DialogueClock::now(); }, std::move(facts)) {}

void TerminalConnection::start() {
    // Without a line neither the wire's opening nor the greeting is sent; the refusal closes once
    // its text is out.
    if (!reserve_line()) {
        refuse("All lines are busy. Please call again later.");
        return;
    }
    open_wire();
    // A wire that holds the dialogue back calls start_dialogue() later; starting here too would
    // greet the caller before the facts are known.
    if (!holds_dialogue()) dialogue_.start();
    read_more();
}

void TerminalConnection::refuse(const std::string& text) {
    dialogue_.refuse(text);
    read_more();
}

void TerminalConnection::announce_shutdown() {
    dialogue_.announce_shutdown();
}

void TerminalConnection::runtime_close(CloseReason why) {
    dialogue_.runtime_close(why);
}

void TerminalConnection::close_terminal(CloseReason why, bool after_output) {
    if (after_output)
        close_after_output(why);
    else
        close(why);
}

int16_t TerminalConnection::open_terminal_channel(const Account& account) {
    return open_channel(account, 0);
}

void TerminalConnection::check_password(std::string hash, std::string password,
                                        std::function<void(bool)> done) {
    server().hashes().check(weak_from_this(), std::move(hash), std::move(password),
                            [self = weak_from_this(), this, done = std::move(done)](bool match) {
                                // The pool's job holds only a weak pointer, so this is touched
                                // only after the lock succeeds, and keep holds the connection
                                // while done runs. Once closing, the answer is dropped and done is
                                // never called.
                                auto keep = self.lock();
                                if (keep && !closing()) in_one_write([&] { done(match); });
                            });
}

void TerminalConnection::make_password_hash(std::string password,
                                            std::function<void(std::optional<std::string>)> done) {
    server().hashes().make(
        weak_from_this(), std::move(password),
        [self = weak_from_this(), this, done = std::move(done)](std::optional<std::string> hash) {
            auto keep = self.lock();
            if (keep && !closing()) in_one_write([&] { done(std::move(hash)); });
        });
}

void TerminalConnection::wake_at(std::optional<DialogueClock::time_point> when) {
    if (!when) {
        deadline().cancel();
        return;
    }
    // Moving the expiry aborts the wait before it, whose handler then returns on ec. With a wake
    // set for 240 s, a key at 200 s can move it to 440 s. A handler already queued still does no
    // harm, as tick() fires only timers that are due.
    deadline().expires_at(*when);
    deadline().async_wait([self = weak_from_this(), this](const net::error_code& ec) {
        auto keep = self.lock();
        if (ec || !keep || closing()) return;
        in_one_write([this] { dialogue_.tick(); });
    });
}

} // namespace bbs::server
