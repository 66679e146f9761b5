// A terminal caller over RLogin from a trusted board (see rlogin_session.h).
#include "server/rlogin/rlogin_session.h"

#include "server/account_rules.h"
#include "server/accounts.h"
#include "server/host_log.h"
#include "server/server.h"

namespace bbs::server {
namespace {

// Takes an RLogin call from connect to dialogue. open_wire() checks the address and starts the
// hello's deadline, and received() feeds the parser until hello_done() can choose the board, find
// or make the account and start the dialogue. From then on received() passes bytes to typed(),
// which strips window sizes from the keys. answered_ and turned_away_ mark the phase, and
// wire_timer_ serves each phase in turn, so only one wait may be pending. Failed calls go through
// turn_away(), which delays the refusal as the throttle says.
constexpr size_t MAX_TERMINAL_TYPE = 40;
// TIOCPKT_WINDOW as urgent data: the client sends its window size, now and at each change.
constexpr char WINDOW_REQUEST = '\x80';

} // namespace

RLoginSession::RLoginSession(Server& server, asio::ip::tcp::socket socket, std::string address)
    : TerminalConnection(server, std::move(socket), std::move(address)), wire_timer_(executor()) {}

// Before the answer, the refusal itself is the answer to the hello. Setting answered_ here means a
// second refusal takes the ordinary terminal form and does not send another error byte.
void RLoginSession::refuse(const std::string& text) {
    if (answered_) {
        TerminalConnection::refuse(text);
        return;
    }
    answered_ = true; // nothing more is taken from the peer
    turned_away_ = true;
    write("\x01" + text + "\n");
    close_after_output(CloseReason::shutdown);
    read_more();
}

void RLoginSession::announce_shutdown() {
    if (answered_)
        TerminalConnection::announce_shutdown();
    else
        refuse("The host is shutting down. Goodbye.");
}

// The address is checked before a byte of the hello is read, so a caller from elsewhere never
// reaches the parser.
void RLoginSession::open_wire() {
    if (!rlogin::trusted_address(server().config().rlogin, address())) {
        turn_away("rlogin calls refused (untrusted address)",
                  "rlogin call from " + address() + " refused: no board calls from there", "");
        return;
    }
    after(std::chrono::duration_cast<std::chrono::milliseconds>(HELLO_TIME), wire_timer_, [this] {
        // Cancelling an Asio timer does not recall a handler that is already queued, so the
        // handler looks at the state again before it turns the caller away.
        if (answered_ || turned_away_) return;
        turn_away("rlogin calls refused (no hello)",
                  "rlogin call from " + address() + " refused: no whole hello in time", "");
    });
}

std::string RLoginSession::wire_form(std::string_view chunk) {
    return dialogue().terminal_form(chunk);
}

void RLoginSession::received(std::string_view bytes) {
    // This test comes before answered_ because refuse() sets both flags; the other way round,
    // bytes from a refused caller would reach the dialogue.
    if (turned_away_) return;
    if (answered_) {
        typed(bytes);
        return;
    }
    switch (hello_.feed(bytes)) {
    case rlogin::HelloParser::State::need_more: return;
    case rlogin::HelloParser::State::bad:
        turn_away("rlogin calls refused (malformed hello)",
                  "rlogin call from " + address() + " refused: " + hello_.problem(), "");
        return;
    case rlogin::HelloParser::State::done: hello_done(); return;
    }
}

// The window size is set before the keys are fed, so the dialogue handles them at the new size. A
// size with zero columns or rows is ignored.
void RLoginSession::typed(std::string_view bytes) {
    std::string keys = windows_.feed(bytes);
    if (auto window = windows_.take_window(); window && window->columns > 0 && window->rows > 0)
        dialogue().set_window(window->columns, window->rows);
    dialogue().feed(keys);
}

// Runs once, when the hello is whole. Each refusal returns before answered_ is set and the
// accepting NUL is written, so a caller gets either the error line or the NUL as the answer.
void RLoginSession::hello_done() {
    wire_timer_.cancel();
    const rlogin::Hello& hello = hello_.hello();
    const RLoginConfig& config = server().config().rlogin;
    net::error_code ec;
    asio::ip::address peer = asio::ip::make_address(address(), ec);
    bool trusted = false;
    std::optional<RLoginBoard> board;
    if (!ec) board = rlogin::choose_board(config, peer, hello.client_user, trusted);
    const std::string name = hello.server_user;
    if (!board) {
        turn_away("rlogin calls refused (wrong secret)",
                  "rlogin call from " + address() + " for " + log_safe(name) +
                      " refused: no board's secret matches",
                  name);
        return;
    }
    if (std::string problem = board_user_problem(name, board->name); !problem.empty()) {
        // The board vouches for the caller, whose name the host cannot take: no failure.
        log_repeated(LogLevel::warning, "rlogin callers refused (name)", address(),
                     "rlogin caller " + log_safe(name) + " of " + board->name + " from " +
                         address() + " refused: " + problem);
        refuse("Your name cannot be a user ID on this host: " + problem + ".");
        return;
    }
    // The parser allows a field of 256 bytes; the cut to 40 is made before the type is guessed
    // from, logged or shown to the dialogue.
    std::string terminal = hello.terminal.substr(0, MAX_TERMINAL_TYPE);
    std::optional<Account> account = board_account(*board, name, rlogin::guess_terminal(terminal));
    // board_account() has already refused the caller when it returns nothing.
    if (!account) return;

    answered_ = true;
    // The NUL accepts the call and must go out before the dialogue writes anything, since the
    // client takes the first byte as the answer to its hello.
    write(std::string(1, '\0'));
    TerminalFacts facts;
    facts.terminal_type = log_safe(terminal);
    facts.user = *account;
    facts.ansi = account->ansi;
    facts.utf8 = account->utf8;
    // The first module in the Runtime's list is taken. With none loaded, the caller gets the
    // normal start even though start_in_game is set.
    if (config.start_in_game) {
        auto modules = Runtime::instance().modules();
        if (!modules.empty()) {
            facts.module = modules.front().first;
            facts.module_line = std::to_string(facts.module); // as if chosen at the menu
            facts.module_only = true;
        }
    }
    start_dialogue(std::move(facts));
    // Keys can arrive in the same read as the end of the hello. They are fed only after the
    // dialogue exists, and not if starting it has already begun to close the connection.
    std::string rest = hello_.rest();
    if (!rest.empty() && !closing()) typed(rest);
    // Once the answer is out, so that a client still setting up does not miss it.
    after(std::chrono::milliseconds(100), wire_timer_, [this] {
        net::error_code ignored;
        socket().send(asio::buffer(&WINDOW_REQUEST, 1), asio::socket_base::message_out_of_band,
                      ignored);
    });
}

// The account is named after caller and board: alice of the board north becomes alice@north, so
// the same name on two boards gives two accounts. When it returns nothing, the refusal has already
// been sent.
std::optional<Account> RLoginSession::board_account(const RLoginBoard& board,
                                                    const std::string& name,
                                                    const rlogin::TerminalGuess& guess) {
    AccountStore& accounts = server().accounts();
    const ServerConfig& config = server().config();
    const std::string user_id = name + "@" + board.name;
    std::optional<StoredAccount> stored = accounts.find(user_id);
    if (!stored) {
        Account account;
        account.user_id = user_id;
        // A board's own default_keys replace the host's and are not added to them. An empty list
        // counts as set and gives no keys.
        account.keys = board.default_keys.value_or(config.default_keys);
        account.ansi = guess.ansi.value_or(config.ansi == AnsiDefault::on);
        account.utf8 = guess.utf8.value_or(config.utf8);
        // No password: an empty hash never matches, so the board's callers come only this way.
        AccountStore::Result result = accounts.add(account, "");
        if (result == AccountStore::Result::ok) {
            log_line(LogLevel::info,
                     "new account " + user_id + " for board " + board.name + " from " + address());
            return account;
        }
        stored = accounts.find(user_id); // made meanwhile by another node's caller
        // A failed add is an error only if the account is still missing; otherwise the stored one
        // is used like any existing account.
        if (!stored) {
            log_line(LogLevel::error,
                     "account " + user_id + " could not be stored: " + accounts.last_error());
            refuse("Sorry, your account could not be made.");
            return std::nullopt;
        }
    }
    // Accounts made here have an empty hash. One with a password belongs to somebody who signs in
    // with it, and a board's word must not open it.
    if (!stored->hash.empty()) {
        log_repeated(LogLevel::warning, "rlogin callers refused (password account)", address(),
                     "rlogin caller " + user_id + " from " + address() +
                         " refused: the account has a password");
        refuse("Your name cannot be a user ID on this host: it is taken.");
        return std::nullopt;
    }
    Account account = stored->account;
    // A fixed setting wins over the guess, an automatic one follows the guess, and without a guess
    // the stored value stays. An account set to off keeps ANSI off even when the terminal type
    // suggests it.
    if (stored->ansi_setting != AnsiSetting::automatic)
        account.ansi = stored->ansi_setting == AnsiSetting::on;
    else if (guess.ansi)
        account.ansi = *guess.ansi;
    if (stored->charset_setting != CharsetSetting::automatic)
        account.utf8 = stored->charset_setting == CharsetSetting::utf8;
    else if (guess.utf8)
        account.utf8 = *guess.utf8;
    // The result is stored, so a later call whose terminal type says nothing falls back on it.
    accounts.set_terminal(account.user_id, account.ansi, account.utf8);
    return account;
}

// The peer waits for the delay without being read as a caller: turned_away_ makes received() drop
// its bytes. The hello's deadline is cancelled first because the same timer now carries the delay.
// user_id is empty when the call fails before a name is known.
void RLoginSession::turn_away(const std::string& reason, const std::string& line,
                              const std::string& user_id, const std::string& text) {
    turned_away_ = true;
    wire_timer_.cancel();
    log_repeated(LogLevel::warning, reason, address(), line);
    // Settled as a failure when the delay is over; dropped earlier (a hang-up), it is one too.
    refusal_ = server().throttle().attempt(address(), user_id);
    after(refusal_.delay(), wire_timer_, [this, text] {
        // Settled before the refusal is sent, so the failure is on record by the time the caller
        // sees the answer.
        refusal_.settle(false);
        refuse(text);
    });
}

} // namespace bbs::server
