// One network connection and the channel it holds: the write queue, deadlines and the close.
//
// Bytes go out with one write in flight, handed to Server::write_soon. They come from two
// places, kept in order in one byte buffer: what the connection writes itself (telnet echo, the
// sign-in dialogue, link frames) and the channel's queue in the runtime, whose chunks are marked
// sent once the socket has taken them. The buffer and the write in flight together stay within
// the runtime's hard output limit, counted in the memory they take, not in the bytes written. A
// close is carried out once: the socket is shut, the runtime hangs the channel up, the server
// forgets the connection; one the runtime asks for waits for the server's end-of-turn step. A
// pause in the channel's queue becomes a timer: the queue waits, nothing else does. The
// timers' handlers hold a share of the object; the socket's do not (see read_more).
#pragma once
#include "core/runtime.h"

#include "boost_asio.h"

#include <chrono>
#include <memory>
#include <string>

namespace bbs::server {

class Server;

class Connection : public std::enable_shared_from_this<Connection>, public ChannelPeer {
  public:
    Connection(Server& server, asio::ip::tcp::socket socket, std::string address);
    ~Connection() override;

    virtual void start() = 0;
    // The host is stopping: say goodbye in this connection's own way, then close.
    virtual void announce_shutdown() = 0;
    // Turned away before anything else (all lines busy, too many from one address): the text
    // goes out in this connection's own way, then the connection closes.
    virtual void refuse(const std::string& text) = 0;

    // Closes now: pending output is dropped.
    void close(CloseReason why);
    // Closes once everything queued so far has been written (or the server's grace time is up).
    void close_after_output(CloseReason why);
    bool closed() const { return closed_; }
    // Closed, or closing once its output is out: nothing it receives is acted on any more.
    bool closing() const { return closing_ || closed_; }
    int16_t channel() const { return channel_; }
    const std::string& address() const { return address_; }

    // Writes what is queued now (Server::write_soon calls it: at once or at the turn's end).
    void write_queued();
    // Reads again (Server::read_soon calls it at the turn's end, after the turn's replies
    // have gone out: the peer's next bytes are then often there already, and one read takes
    // them where reading at once would first find nothing).
    void read_queued();
    // A plain send took all the bytes (Server::written_soon calls it at the turn's end).
    void write_finished();
    // The close the runtime asked for, carried out at the turn's end (Server::close_soon).
    void carry_out_close(CloseReason why);

    // ChannelPeer
    void output_ready() override;
    void close_requested(CloseReason why) override;

  protected:
    // How a runtime chunk looks on this connection's wire (telnet: encoded; link: nothing).
    virtual std::string wire_form(std::string_view chunk) = 0;
    // The runtime asked for the close; subclasses may say why first.
    virtual void runtime_close(CloseReason why) { close(why); }
    // Data arrived; the connection reads again afterwards unless it closed.
    virtual void received(std::string_view bytes) = 0;
    virtual void peer_ended() {}
    // A terminal's pager holds the channel's output (wire_form cut a chunk): nothing more is
    // taken, and that chunk stays unsent, until resume_output.
    virtual bool output_held() const { return false; }
    // What the pager held goes out through wire_form (which may hold part of it again), or with
    // nothing given is dropped; then the channel's queue moves on.
    void resume_output(std::string_view rest);

    // The stream under the connection's own framing: the socket, unless the transport runs a
    // library of its own on it (SSH) or its bytes travel inside another protocol (a
    // WebSocket's messages), whose class overrides these. A read ends in read_done, a write of
    // all the bytes in written; the close needs no answer.
    virtual void read_wire();
    virtual void write_wire(std::string_view bytes); // stays valid until written()
    virtual void close_wire();                       // the socket's shut and close
    void read_done(const net::error_code& ec, std::string_view bytes);
    void written(const net::error_code& ec);
    asio::ip::tcp::socket& socket() { return socket_; } // for a wire of its own, and urgent data
    asio::mutable_buffer read_space() { return asio::buffer(read_buffer_); } // for read_wire

    void write(std::string_view bytes); // the connection's own bytes
    void read_more();
    // Runs one of the connection's handlers (a read, a timer, a password's verdict): what it
    // makes the connection say leaves in one write when it ends, not its first piece at once
    // and the rest a pass of the loop later.
    template <class F> void in_one_write(F handler);

    // A line for a user still signing in; false when every line is taken or held.
    bool reserve_line();
    // Turns the held line into a channel for the signed-in user (-1 when none is free).
    int16_t open_channel(const Account& account, uint32_t runtime_flags);
    void release_line();
    void take_runtime_output();
    Server& server() { return server_; }
    asio::steady_timer& deadline() { return deadline_; }
    asio::any_io_executor executor() { return socket_.get_executor(); }
    template <class F> void after(std::chrono::milliseconds delay, asio::steady_timer& timer, F f);

  private:
    void enqueue(std::string_view bytes, int runtime_chunks);
    void use_non_blocking();
    bool receive_now(); // true when read_done has run (bytes, the end or an error)
    size_t send_now(std::string_view bytes, net::error_code& ec); // what the system took now
    void read_soon();
    void release_when_idle(); // closed: drops self_ once no socket handler is pending
    void flush();
    void start_pause();     // the pause due, once the bytes before it are out
    size_t backlog() const; // bytes written and not yet taken by the socket
    void finish_close(CloseReason why);
    void hand_over_held_write();

    Server& server_;
    asio::ip::tcp::socket socket_;
    std::string address_;
    asio::steady_timer deadline_;
    asio::steady_timer grace_;
    asio::steady_timer pause_timer_;
    int16_t pause_due_ = 0; // ms to wait once the chunk before the pause is out
    bool pausing_ = false;  // the pause timer runs: the channel's queue waits
    std::array<char, 4096> read_buffer_{};
    std::string pending_;    // not yet handed to the socket, in the order written
    int pending_chunks_ = 0; // runtime chunks in pending_
    std::string writing_;    // the write in flight
    int writing_chunks_ = 0;
    // Reading waits while this much output is unsent: a peer that types without reading what
    // it makes the host say then costs the host neither memory nor time.
    static constexpr size_t READ_PAUSE_BACKLOG = 64 * 1024;
    bool read_paused_ = false;
    bool reading_ = false;        // a read is in flight, on whatever wire
    bool socket_reading_ = false; // the socket's own read is pending
    bool socket_writing_ = false; // the socket's own write is pending
    net::error_code send_error_;  // of the plain send handed to Server::written_soon
    bool read_due_ = false;       // handed to Server::read_soon
    bool read_now_ = false;       // read_queued: the socket is read at once
    static constexpr int ASIO_READS_AFTER_MISS = 8;
    int asio_reads_ = 0;               // reads left through Asio before the next plain recv
    std::shared_ptr<Connection> self_; // closed with a socket handler pending
    bool write_in_flight_ = false;
    bool write_due_ = false;  // handed to Server::write_soon
    bool handling_ = false;   // inside in_one_write: its writes wait for its end
    bool write_held_ = false; // due, and not handed over yet because of that
    bool closing_ = false;
    bool closed_ = false;
    CloseReason close_reason_ = CloseReason::peer_closed;
    int16_t channel_ = -1;
    bool line_held_ = false;

    int held_chunks_ = 0;    // runtime chunks cut by the pager, sent once their rest is
    int16_t held_pause_ = 0; // the pause that came with the held chunk
};

template <class F>
void Connection::after(std::chrono::milliseconds delay, asio::steady_timer& timer, F f) {
    timer.expires_after(delay);
    timer.async_wait([self = weak_from_this(), f = std::move(f)](const net::error_code& ec) {
        auto strong = self.lock();
        if (ec || !strong || strong->closing()) return;
        strong->in_one_write(f);
    });
}

template <class F> void Connection::in_one_write(F handler) {
    if (handling_) return handler(); // the outermost hands the write over
    handling_ = true;
    handler();
    handling_ = false;
    hand_over_held_write();
}

} // namespace bbs::server
