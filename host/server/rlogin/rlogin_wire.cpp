// The RLogin wire without a socket (see rlogin_wire.h).
#include "server/rlogin/rlogin_wire.h"

#include <sodium.h>

#include <array>

namespace bbs::server::rlogin {
// Parses the two things the RLogin wire mixes into its byte stream, and compares secrets.
// HelloParser is a state machine that keeps its place between reads and ends in done or bad, after
// which feed() takes nothing more. WindowScanner then works on the typed bytes, holding back a
// possible partial sequence until the next call.
HelloParser::State HelloParser::fail(std::string why) {
    problem_ = std::move(why);
    current_.clear();
    return state_ = State::bad;
}

HelloParser::State HelloParser::feed(std::string_view bytes) {
    static constexpr const char* names[] = {"client user name", "server user name",
                                            "terminal type"};
    for (size_t i = 0; i < bytes.size() && state_ == State::need_more; ++i) {
        char c = bytes[i];
        // For NUL, s3, NUL, alice, NUL, ansi/9600, NUL, field_ goes from -1 to 2; the last NUL
        // sets done, with terminal ansi and speed 9600.
        if (field_ < 0) {
            if (c != '\0') return fail("the hello does not start with NUL");
            field_ = 0;
            continue;
        }
        if (c != '\0') {
            // A field may hold exactly 256 bytes; the next byte that is not NUL fails the hello.
            if (current_.size() >= MAX_FIELD)
                return fail(std::string("the ") + names[field_] + " is over-long");
            current_ += c;
            continue;
        }
        std::string field = std::exchange(current_, {});
        if (field_ == 0) {
            hello_.client_user = std::move(field);
        } else if (field_ == 1) {
            hello_.server_user = std::move(field);
        } else {
            size_t slash = field.find('/');
            hello_.terminal = field.substr(0, slash);
            if (slash != std::string::npos) hello_.speed = field.substr(slash + 1);
            // Only the rest of this read is kept, since earlier reads were used up whole.
            rest_.assign(bytes.substr(i + 1));
            state_ = State::done;
            break;
        }
        ++field_;
    }
    return state_;
}

std::string WindowScanner::feed(std::string_view bytes) {
    std::string in = std::exchange(held_, {});
    in.append(bytes);
    std::string out;
    out.reserve(in.size());
    static constexpr std::string_view magic("\xff\xffss", 4);
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '\xff') {
            out += in[i++];
            continue;
        }
        std::string_view tail = std::string_view(in).substr(i);
        // Held are at most 11 bytes that still agree with the magic. A lone FF at the end of a
        // read therefore waits for the next call, while FF followed by another byte passes at
        // once.
        if (tail.size() < SEQUENCE && magic.substr(0, std::min(tail.size(), magic.size())) ==
                                          tail.substr(0, std::min(tail.size(), magic.size()))) {
            held_.assign(tail); // perhaps a sequence cut by the read
            break;
        }
        if (tail.substr(0, magic.size()) != magic) {
            out += in[i++];
            continue;
        }
        auto word = [&](size_t at) {
            return static_cast<unsigned char>(tail[at]) << 8 |
                   static_cast<unsigned char>(tail[at + 1]);
        };
        // Rows come first on the wire. After the magic, 00 18 00 50 means 24 rows and 80 columns.
        // A later sequence in the same bytes overwrites an earlier one.
        window_ = Window{word(6), word(4)};
        i += SEQUENCE;
    }
    return out;
}

bool same_secret(std::string_view given, std::string_view expected) {
    // Digests of equal length, compared whole: neither the length nor the first difference
    // of the given text shows in the time taken.
    std::array<unsigned char, crypto_generichash_BYTES> a{}, b{};
    crypto_generichash(a.data(), a.size(), reinterpret_cast<const unsigned char*>(given.data()),
                       given.size(), nullptr, 0);
    crypto_generichash(b.data(), b.size(), reinterpret_cast<const unsigned char*>(expected.data()),
                       expected.size(), nullptr, 0);
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace bbs::server::rlogin
