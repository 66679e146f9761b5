// A terminal caller over telnet: negotiation, IAC handling and the dialogue's transport.
#include "server/telnet_session.h"

#include "server/host_log.h"
#include "server/server.h"

namespace bbs::server {
namespace {

// What we offer (us) and ask of the client (him); anything else is refused by libtelnet.
const telnet_telopt_t telnet_options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {-1, 0, 0},
};

// A longer name is cut, not refused: of 50 characters the first 40 reach the dialogue.
constexpr size_t MAX_TERMINAL_TYPE = 40;

} // namespace

// libtelnet keeps a bare pointer to this session and hands it back with each event, so the telnet
// state must not outlive the object; the unique_ptr ties the two together and releases the state
// with telnet_free.
TelnetSession::TelnetSession(Server& server, asio::ip::tcp::socket socket, std::string address)
    : TerminalConnection(server, std::move(socket), std::move(address)),
      telnet_(telnet_init(telnet_options, &TelnetSession::telnet_event, 0, this), telnet_free) {}

TelnetSession::~TelnetSession() = default;

void TelnetSession::telnet_event(telnet_t*, telnet_event_t* event, void* self) {
    // No exception may unwind through libtelnet's C frames.
    try {
        static_cast<TelnetSession*>(self)->on_telnet_event(*event);
    } catch (const std::exception& e) {
        log_line(LogLevel::error, std::string("telnet event failed: ") + e.what());
    } catch (...) {
        log_line(LogLevel::error, "telnet event failed");
    }
}

// Runs inside the telnet_recv, telnet_send or telnet_negotiate call that raised the event. Decoded
// input and outgoing bytes are therefore only collected in typed_ and telnet_out_, for the caller
// to use once libtelnet has returned.
void TelnetSession::on_telnet_event(telnet_event_t& event) {
    switch (event.type) {
    case TELNET_EV_DATA: typed_.append(event.data.buffer, event.data.size); break;
    case TELNET_EV_SEND: telnet_out_.append(event.data.buffer, event.data.size); break;
    case TELNET_EV_WILL:
        // The type may be asked for only after the client agreed to the option; its answer comes
        // back as TELNET_EV_TTYPE.
        if (event.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_.get());
        break;
    case TELNET_EV_TTYPE:
        if (event.ttype.cmd == TELNET_TTYPE_IS && event.ttype.name != nullptr)
            dialogue().set_terminal_type(
                std::string(event.ttype.name).substr(0, MAX_TERMINAL_TYPE));
        break;
    case TELNET_EV_SUBNEGOTIATION:
        // The size test comes before the four bytes are read; a report of another length is
        // ignored.
        if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size == 4) {
            auto byte = [&event](size_t i) {
                return static_cast<unsigned char>(event.sub.buffer[i]);
            };
            // Width comes first, then height, each high byte first: 0, 80, 0, 24 gives 80 by 24,
            // and 1, 44 gives a width of 300. The unsigned cast keeps bytes above 127 from turning
            // negative.
            dialogue().set_window(byte(0) << 8 | byte(1), byte(2) << 8 | byte(3));
        }
        break;
    case TELNET_EV_ERROR:
        telnet_fault("telnet protocol error: " +
                     std::string(event.error.msg ? event.error.msg : "?"));
        break;
    case TELNET_EV_COMPRESS:
        // libtelnet would inflate the client's input from here on, an option never offered.
        if (event.compress.state != 0) telnet_fault("client turned on compression");
        break;
    default: break;
    }
}

// Only the first fault is logged, and the flag is never reset. The close is left to received(),
// after telnet_recv has returned, so it does not happen within the library's callback.
void TelnetSession::telnet_fault(const std::string& what) {
    if (telnet_failed_) return;
    telnet_failed_ = true;
    log_repeated(LogLevel::warning, "telnet faults", address(), what + " from " + address());
}

// Nothing is written here: the requests gather in telnet_out_ through the send event and leave
// ahead of the next output, which passes through the same buffer.
void TelnetSession::open_wire() {
    telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_BINARY);
}

// telnet_send doubles any 255 byte, which would otherwise read as a telnet command. Its result
// arrives in telnet_out_ before the call returns, behind whatever was still waiting there.
std::string TelnetSession::wire_form(std::string_view chunk) {
    std::string terminal = dialogue().terminal_form(chunk);
    telnet_send(telnet_.get(), terminal.data(), terminal.size());
    return std::exchange(telnet_out_, {});
}

void TelnetSession::received(std::string_view bytes) {
    typed_.clear();
    telnet_recv(telnet_.get(), bytes.data(), bytes.size());
    // After a fault the input decoded from this read is dropped and the replies are not sent.
    if (telnet_failed_) {
        close(CloseReason::protocol_error);
        return;
    }
    // Negotiation replies go out before the dialogue can answer the typed data.
    write_telnet_out();
    std::string data = std::exchange(typed_, {});
    dialogue().feed(data);
}

void TelnetSession::write_terminal(std::string_view bytes) {
    telnet_send(telnet_.get(), bytes.data(), bytes.size());
    write_telnet_out();
}

void TelnetSession::write_telnet_out() {
    // Appended to the connection's buffer; this small one is kept for the next piece.
    write(telnet_out_);
    telnet_out_.clear();
}

} // namespace bbs::server
