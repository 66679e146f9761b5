// One network connection and the channel it holds (see connection.h).
#include "server/connection.h"

#include "server/host_log.h"
#include "server/server.h"

#include "boost_asio.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace bbs::server {
namespace {

constexpr size_t KEPT_BUFFER = 16 * 1024;

// The memory of the sockets' pending operations, reused from one to the next: Asio keeps only
// one freed block a thread, and a turn starts a read and a write for every busy connection.
// Never freed, so that an operation destroyed with the loop at exit still finds it.
class OperationMemory {
  public:
    static constexpr size_t BLOCK = 512;
    void* take(size_t size) {
        if (size > BLOCK) return ::operator new(size);
        if (free_.empty()) return ::operator new(BLOCK);
        void* block = free_.back();
        free_.pop_back();
        return block;
    }
    void give(void* block, size_t size) {
        if (size > BLOCK) return ::operator delete(block);
        free_.push_back(block);
    }

  private:
    std::vector<void*> free_;
};

OperationMemory& operation_memory() {
    static auto* memory = new OperationMemory;
    return *memory;
}

template <class T> struct OperationAllocator {
    using value_type = T;
    OperationAllocator() noexcept = default;
    template <class U> OperationAllocator(const OperationAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(operation_memory().take(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { operation_memory().give(p, n * sizeof(T)); }
    template <class U> bool operator==(const OperationAllocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const OperationAllocator<U>&) const noexcept {
        return false;
    }
};

// A socket handler whose operation takes its memory from operation_memory().
template <class F> struct WithOperationMemory {
    using allocator_type = OperationAllocator<void>;
    allocator_type get_allocator() const noexcept { return {}; }
    template <class... Args> void operator()(Args&&... args) { f(std::forward<Args>(args)...); }
    F f;
};
template <class F> WithOperationMemory<F> with_operation_memory(F f) {
    return {std::move(f)};
}
// The system's share of a peer's unsent output. Left to itself it grows to megabytes for a
// peer on loopback that reads nothing, and the host would go on taking in that peer's input
// until they were full before its own backlog pauses the reading.
constexpr int SEND_BUFFER = 64 * 1024;

} // namespace

Connection::Connection(Server& server, asio::ip::tcp::socket socket, std::string address)
    : server_(server), socket_(std::move(socket)), address_(std::move(address)),
      deadline_(socket_.get_executor()), grace_(socket_.get_executor()),
      pause_timer_(socket_.get_executor()) {
    net::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    // A peer that vanished without a word is found by the system in the end, even where no
    // idle time-out applies (the client link).
    socket_.set_option(asio::socket_base::keep_alive(true), ignored);
    socket_.set_option(asio::socket_base::send_buffer_size(SEND_BUFFER), ignored);
}

Connection::~Connection() = default;

// The socket's own handlers take no share of the connection: a close while one of them is
// pending holds a share (self_) until the last has run. A wire of its own (SSH, a WebSocket)
// keeps its handlers' shares itself.
void Connection::read_more() {
    if (closed_ || reading_) return;
    reading_ = true;
    read_wire();
}

// At the turn's end (read_queued) a busy peer's next bytes are usually in already: a plain recv
// takes them at once, with none of an asynchronous read's machinery. A connection whose plain
// recv found nothing reads through Asio for its next few reads (Asio's first try is the same
// recv, and its wait, unlike async_wait's, costs no epoll_ctl), then tries the plain recv
// again. Elsewhere (a start, a resume inside written()) the read is Asio's, so that what it
// hands over never runs inside the caller.
void Connection::read_wire() {
    if (read_now_ && asio_reads_ == 0) {
        if (receive_now()) return;
        asio_reads_ = ASIO_READS_AFTER_MISS;
    }
    if (asio_reads_ > 0) --asio_reads_;
    socket_reading_ = true;
    socket_.async_read_some(asio::buffer(read_buffer_),
                            with_operation_memory([this](const net::error_code& ec, size_t n) {
                                socket_reading_ = false;
                                read_done(ec, std::string_view(read_buffer_.data(), n));
                            }));
}

void Connection::use_non_blocking() {
    net::error_code ignored;
    if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, ignored);
}

// recv and send are called through syscall(): in a process with threads (the hashing pool)
// glibc wraps each of them in two calls that switch thread cancellation, which the loop
// thread, never cancelled, has no use for.
bool Connection::receive_now() {
    use_non_blocking();
    for (;;) {
        long n = ::syscall(SYS_recvfrom, socket_.native_handle(), read_buffer_.data(),
                           read_buffer_.size(), 0, nullptr, nullptr);
        if (n > 0) {
            read_done({}, std::string_view(read_buffer_.data(), static_cast<size_t>(n)));
            return true;
        }
        if (n == 0) {
            read_done(asio::error::eof, {});
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        read_done(net::error_code(errno, asio::error::get_system_category()), {});
        return true;
    }
}

size_t Connection::send_now(std::string_view bytes, net::error_code& ec) {
    use_non_blocking();
    size_t sent = 0;
    while (sent < bytes.size()) {
        long n = ::syscall(SYS_sendto, socket_.native_handle(), bytes.data() + sent,
                           bytes.size() - sent, MSG_NOSIGNAL, nullptr, 0);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            ec = net::error_code(errno, asio::error::get_system_category());
        break;
    }
    return sent;
}

void Connection::read_done(const net::error_code& ec, std::string_view bytes) {
    reading_ = false;
    if (closed_) return release_when_idle();
    if (!ec && closing_) return; // only the output is left
    if (ec) {
        peer_ended();
        close(CloseReason::peer_closed);
        return;
    }
    // A typed line's echo and its answer reach the peer together.
    in_one_write([&] { received(bytes); });
    if (closed_) return;
    if (backlog() >= READ_PAUSE_BACKLOG)
        read_paused_ = true; // written() reads again
    else
        read_soon();
}

void Connection::release_when_idle() {
    if (socket_reading_ || socket_writing_) return;
    // The last share may go with it: nothing touches the object after this.
    std::shared_ptr<Connection> last = std::move(self_);
}

void Connection::read_soon() {
    if (read_due_) return;
    read_due_ = true;
    server_.read_soon(this);
}

void Connection::read_queued() {
    read_due_ = false;
    read_now_ = true;
    read_more();
    read_now_ = false;
}

size_t Connection::backlog() const {
    return pending_.size() + writing_.size();
}

void Connection::write(std::string_view bytes) {
    if (closed_ || bytes.empty()) return;
    enqueue(bytes, 0);
}

void Connection::enqueue(std::string_view bytes, int runtime_chunks) {
    // What a peer that reads nothing makes the host hold is bounded by its true size: the
    // buffer's capacity and the write in flight, whether the bytes are its own or the runtime's.
    const size_t limit = Runtime::instance().config().hard_output_limit;
    const size_t room = limit > writing_.capacity() ? limit - writing_.capacity() : 0;
    const size_t needed = pending_.size() + bytes.size();
    if (needed > room) {
        log_line(LogLevel::warning, "connection from " + address_ + " stopped reading");
        close(CloseReason::hard_limit);
        return;
    }
    // Grown by doubling, but never past the room, so the capacity counted is the one taken
    // (reserve on the buffer itself may double it past what was asked).
    if (needed > pending_.capacity()) {
        std::string grown;
        grown.reserve(std::max(needed, std::min(2 * pending_.capacity(), room)));
        grown.append(pending_);
        pending_.swap(grown);
    }
    pending_.append(bytes);
    pending_chunks_ += runtime_chunks;
    if (write_in_flight_ || write_due_) return; // written() or write_queued() takes it
    write_due_ = true;
    if (handling_)
        write_held_ = true; // in_one_write hands it over
    else
        server_.write_soon(this);
}

void Connection::hand_over_held_write() {
    if (std::exchange(write_held_, false) && !closed_) server_.write_soon(this);
}

void Connection::write_queued() {
    write_due_ = false;
    flush();
}

void Connection::take_runtime_output() {
    if (channel_ < 0 || closed_ || pause_due_ > 0 || pausing_ || output_held()) return;
    Runtime& runtime = Runtime::instance();
    for (;;) {
        std::string_view chunk = runtime.start_send(channel_);
        if (chunk.empty()) break;
        int16_t pause = runtime.send_pause(channel_);
        std::string bytes = wire_form(chunk);
        if (output_held()) {
            // Unfinished, the chunk keeps the module's status events waiting as a slow peer does.
            enqueue(bytes, 0);
            ++held_chunks_;
            held_pause_ = pause;
            break;
        }
        if (bytes.empty())
            runtime.finish_send(channel_); // nothing goes out: it is sent as soon as taken
        else
            enqueue(bytes, 1);
        if (closed_) break;
        // A connection on its way out sends what is left without waiting.
        if (pause > 0 && !closing_) {
            pause_due_ = pause;
            start_pause();
            break;
        }
    }
}

void Connection::resume_output(std::string_view rest) {
    if (closed_) return;
    std::string bytes = rest.empty() ? std::string() : wire_form(rest);
    if (output_held()) {
        enqueue(bytes, 0);
        return;
    }
    int chunks = std::exchange(held_chunks_, 0);
    if (bytes.empty()) {
        for (int i = 0; i < chunks && channel_ >= 0; ++i)
            Runtime::instance().finish_send(channel_);
    } else {
        enqueue(bytes, chunks);
    }
    if (closed_) return;
    int16_t pause = std::exchange(held_pause_, 0);
    if (pause > 0 && !closing_) {
        pause_due_ = pause;
        start_pause();
        return;
    }
    take_runtime_output();
}

void Connection::start_pause() {
    // The pause counts from when the bytes before it have left, not from when they were queued.
    if (pause_due_ == 0 || pausing_ || write_in_flight_ || write_due_ || !pending_.empty()) return;
    pausing_ = true;
    auto delay = std::chrono::milliseconds(std::exchange(pause_due_, 0));
    after(delay, pause_timer_, [this] {
        pausing_ = false;
        take_runtime_output();
    });
}

bool Connection::reserve_line() {
    if (line_held_ || channel_ >= 0) return true;
    line_held_ = server_.reserve_line();
    return line_held_;
}

void Connection::release_line() {
    if (line_held_) server_.release_line();
    line_held_ = false;
}

int16_t Connection::open_channel(const Account& account, uint32_t runtime_flags) {
    release_line();
    channel_ = Runtime::instance().open_channel(this, account, runtime_flags);
    return channel_;
}

void Connection::output_ready() {
    take_runtime_output();
}

void Connection::close_requested(CloseReason why) {
    server_.close_soon(shared_from_this(), why);
}

void Connection::carry_out_close(CloseReason why) {
    if (!closed_) runtime_close(why);
}

void Connection::flush() {
    if (write_in_flight_ || closed_) return;
    if (pending_.empty()) {
        if (closing_) finish_close(close_reason_);
        return;
    }
    writing_.swap(pending_); // pending_ takes the emptied buffer of the last write
    writing_chunks_ = std::exchange(pending_chunks_, 0);
    write_in_flight_ = true;
    write_wire(writing_);
}

// Sent at once where the system takes it all, as Asio's write would first try; only a full
// send buffer leaves the rest to Asio. written() then runs after those handlers already due,
// never inside whatever queued the bytes: at the turn's end, or as Asio's handler.
void Connection::write_wire(std::string_view bytes) {
    socket_writing_ = true;
    net::error_code ec;
    size_t sent = send_now(bytes, ec);
    if (sent < bytes.size() && !ec) {
        asio::async_write(socket_, asio::buffer(bytes.data() + sent, bytes.size() - sent),
                          with_operation_memory([this](const net::error_code& e, size_t) {
                              send_error_ = e;
                              write_finished();
                          }));
        return;
    }
    send_error_ = ec;
    server_.written_soon(this);
}

void Connection::write_finished() {
    socket_writing_ = false;
    written(std::exchange(send_error_, {}));
}

void Connection::close_wire() {
    net::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void Connection::written(const net::error_code& ec) {
    write_in_flight_ = false;
    if (closed_) return release_when_idle();
    if (ec) {
        close(CloseReason::peer_closed);
        return;
    }
    // An idle connection keeps a small buffer, not the largest burst it ever wrote.
    if (writing_.capacity() > KEPT_BUFFER)
        writing_ = std::string();
    else
        writing_.clear();
    for (int i = 0; i < writing_chunks_ && channel_ >= 0; ++i)
        Runtime::instance().finish_send(channel_);
    writing_chunks_ = 0;
    take_runtime_output();
    flush();
    start_pause();
    if (read_paused_ && !closed_ && backlog() < READ_PAUSE_BACKLOG) {
        read_paused_ = false;
        read_more();
    }
}

void Connection::close_after_output(CloseReason why) {
    if (closed_ || closing_) return;
    closing_ = true;
    close_reason_ = why;
    if (pause_due_ > 0 || pausing_) {
        pause_timer_.cancel();
        pause_due_ = 0;
        pausing_ = false;
        take_runtime_output();
    }
    grace_.expires_after(server_.config().shutdown_grace);
    grace_.async_wait([self = shared_from_this()](const net::error_code& ec) {
        if (!ec && !self->closed_) self->finish_close(self->close_reason_);
    });
    flush();
}

void Connection::close(CloseReason why) {
    finish_close(why);
}

void Connection::finish_close(CloseReason why) {
    if (closed_) return;
    closed_ = true;
    static const char* const reasons[] = {"peer closed",
                                          "output limit",
                                          "idle",
                                          "sysop",
                                          "shutdown",
                                          "protocol error",
                                          "too many failed sign-ins"};
    std::string who = channel_ >= 0 ? Runtime::instance().account(channel_).user_id : "";
    std::string line = "disconnected " + (who.empty() ? std::string() : who + " ") + "from " +
                       address_ + " (" + reasons[static_cast<int>(why)] + ")";
    if (who.empty()) // a peer may cause these at will (host_log.h)
        log_repeated(LogLevel::info, "disconnections before sign-in", address_, line);
    else
        log_line(LogLevel::info, line);
    deadline_.cancel();
    grace_.cancel();
    pause_timer_.cancel();
    close_wire();
    if (socket_reading_ || socket_writing_) self_ = shared_from_this();
    pending_ = std::string(); // writing_ stays until the aborted write's handler has run
    pending_chunks_ = 0;
    if (channel_ >= 0) {
        int16_t channel = channel_;
        channel_ = -1;
        Runtime::instance().close_channel(channel);
    }
    release_line();
    server_.forget(this);
}

} // namespace bbs::server
