// Which board an RLogin caller comes from (see trusted_boards.h).
#include "server/rlogin/trusted_boards.h"

#include "server/account_rules.h"
#include "server/rlogin/rlogin_wire.h"

#include <charconv>

namespace bbs::server::rlogin {
namespace {

// Reads the rlogin settings and decides which board a caller comes from. apply_rlogin_settings()
// checks the table and store_board() each board in it, so the addresses in the configuration are
// known to parse. For a call, choose_board() matches the peer against each board's networks and
// then the client user name against secrets and names; trusted_address() asks only the first half.
// Addresses pass through plain(), which turns an IPv4-mapped IPv6 address into IPv4, so both
// spellings of a peer match the same network.
asio::ip::address plain(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

// Compares the first bits of two addresses byte by byte. With 20 bits the masks are FF, FF and F0,
// and then the loop ends. With 0 bits nothing is compared and any address of the family matches.
template <size_t N>
bool prefix_matches(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b,
                    unsigned bits) {
    for (size_t i = 0; i < N && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
        unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

// Returns an empty text on success and otherwise the message to show. The board is added only
// after its whole table has passed, so a faulty one never enters the configuration.
std::string store_board(const toml::node& node, ServerConfig& config) {
    const toml::table* table = node.as_table();
    if (table == nullptr) return "rlogin.boards: write each board as [[rlogin.boards]]";
    RLoginBoard board;
    for (const auto& [key, value] : *table) {
        std::string k(key.str());
        std::string where = "rlogin.boards." + k;
        if (k == "name" || k == "secret") {
            if (!value.is_string()) return where + " is not a text";
            std::string text = *value.value<std::string>();
            if (k == "name") {
                if (std::string problem = board_name_problem(text); !problem.empty())
                    return where + ": " + problem;
                board.name = text;
            } else {
                // The hello's parser takes at most this many bytes in a field, so a longer secret
                // could never be sent.
                if (text.size() > HelloParser::MAX_FIELD)
                    return where + " has more than 256 characters";
                // This covers NUL too, which ends a field in the hello and so cannot be part of a
                // secret.
                for (char c : text)
                    if (static_cast<unsigned char>(c) < 0x20)
                        return where + " holds a control character";
                board.secret = text;
            }
        } else if (k == "addresses" || k == "default_keys") {
            const toml::array* list = value.as_array();
            if (list == nullptr) return where + " is not a list of texts";
            std::vector<std::string> items;
            for (const toml::node& item : *list) {
                if (!item.is_string()) return where + " is not a list of texts";
                items.push_back(*item.value<std::string>());
            }
            if (k == "addresses") {
                for (const std::string& text : items)
                    if (!parse_network(text))
                        return where + ": \"" + text + "\" is not an address or network";
                board.addresses = std::move(items);
            } else {
                std::set<std::string> keys;
                for (const std::string& text : items) {
                    if (std::string problem = key_name_problem(text); !problem.empty())
                        return where + ": " + problem;
                    keys.insert(upper_ascii(text));
                }
                // An empty list still sets the value, which makes it differ from a board that does
                // not name default_keys.
                board.default_keys = std::move(keys);
            }
        } else {
            return where + ": unknown setting";
        }
    }
    if (board.name.empty()) return "rlogin.boards: a board without a name";
    if (board.addresses.empty())
        return "rlogin.boards: the board " + board.name + " has no addresses";
    // Case is ignored here because choose_board() ignores it too; North and north would otherwise
    // be two boards that a caller's name cannot tell apart.
    for (const RLoginBoard& other : config.rlogin.boards)
        if (upper_ascii(other.name) == upper_ascii(board.name))
            return "rlogin.boards: the name " + board.name + " is given twice";
    config.rlogin.boards.push_back(std::move(board));
    return {};
}

} // namespace

std::optional<Network> parse_network(std::string_view text) {
    Network network;
    std::string_view address = text;
    std::optional<unsigned> prefix;
    if (size_t slash = text.find('/'); slash != std::string_view::npos) {
        address = text.substr(0, slash);
        std::string_view digits = text.substr(slash + 1);
        unsigned bits = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        // The digits must be used up to the end, so 24x is refused, and so is a slash with nothing
        // after it.
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
            return std::nullopt;
        prefix = bits;
    }
    net::error_code ec;
    network.base = plain(asio::ip::make_address(std::string(address), ec));
    if (ec) return std::nullopt;
    // The family is taken after plain(), so a mapped address counts its prefix in IPv4 bits, with
    // 32 as the limit.
    unsigned full = network.base.is_v4() ? 32 : 128;
    network.prefix = prefix.value_or(full);
    if (network.prefix > full) return std::nullopt;
    return network;
}

bool contains(const Network& network, const asio::ip::address& peer) {
    asio::ip::address address = plain(peer);
    if (address.is_v4() != network.base.is_v4()) return false;
    if (address.is_v4())
        return prefix_matches(address.to_v4().to_bytes(), network.base.to_v4().to_bytes(),
                              network.prefix);
    return prefix_matches(address.to_v6().to_bytes(), network.base.to_v6().to_bytes(),
                          network.prefix);
}

// Sets trusted as soon as any board lists the peer's address, even when no board is returned. A
// caller can thus come from a trusted address and still be refused for a wrong secret.
std::optional<RLoginBoard> choose_board(const RLoginConfig& config, const asio::ip::address& peer,
                                        std::string_view client_user, bool& trusted) {
    trusted = false;
    const RLoginBoard* by_secret = nullptr;
    const RLoginBoard* named = nullptr;
    const RLoginBoard* open = nullptr;
    for (const RLoginBoard& board : config.boards) {
        bool here = false;
        for (const std::string& text : board.addresses) {
            auto network = parse_network(text);
            if (network && contains(*network, peer)) here = true;
        }
        if (!here) continue;
        trusted = true;
        if (!board.secret.empty()) {
            // Every secret of the address is compared, so that the time says nothing of which.
            if (same_secret(client_user, board.secret) && by_secret == nullptr) by_secret = &board;
            // A board with a secret is reached through the secret alone, never by its name or as
            // the fallback below.
            continue;
        }
        if (named == nullptr && upper_ascii(client_user) == upper_ascii(board.name)) named = &board;
        // The first board without a secret at this address takes callers whose client user name
        // matches nothing, for instance when the field holds their local login.
        if (open == nullptr) open = &board;
    }
    // A matching secret wins over a matching name, and a name over the fallback, whatever the
    // order in the configuration. Within each kind the first board listed wins.
    for (const RLoginBoard* board : {by_secret, named, open})
        if (board != nullptr) return *board;
    return std::nullopt;
}

// The empty client user name is only a filler, as the chosen board is ignored. An address that
// does not parse is not trusted.
bool trusted_address(const RLoginConfig& config, const std::string& address) {
    net::error_code ec;
    asio::ip::address peer = asio::ip::make_address(address, ec);
    bool trusted = false;
    if (!ec) choose_board(config, peer, "", trusted);
    return trusted;
}

// Stops at the first problem and returns its message. Settings read before it are already in
// config by then, so the caller must not use config after an error.
std::string apply_rlogin_settings(const toml::table& table, ServerConfig& config) {
    for (const auto& [key, node] : table) {
        std::string k(key.str());
        std::string where = "rlogin." + k;
        if (k == "address") {
            if (!node.is_string()) return where + " is not a text";
            std::string text = *node.value<std::string>();
            if (text.empty() || text.size() > 64) return where + " is not an address";
            config.rlogin.listen.address = text;
        } else if (k == "port") {
            auto value = node.value<int64_t>();
            // is_integer() is asked as well because value() also converts other number types, so
            // 513.0 would pass without it.
            if (!node.is_integer() || !value) return where + " is not a whole number";
            if (*value < 0 || *value > 65535) return where + " must lie in 0..65535";
            config.rlogin.listen.port = static_cast<uint16_t>(*value);
        } else if (k == "start") {
            std::optional<std::string> text = node.value<std::string>();
            // The type test must come first: for a node that is not a text, the optional is empty
            // and must not be read.
            if (!node.is_string() || (*text != "menu" && *text != "game"))
                return where + " must be \"menu\" or \"game\"";
            config.rlogin.start_in_game = *text == "game";
        } else if (k == "boards") {
            const toml::array* list = node.as_array();
            if (list == nullptr) return "rlogin.boards: write each board as [[rlogin.boards]]";
            for (const toml::node& item : *list)
                if (std::string problem = store_board(item, config); !problem.empty())
                    return problem;
        } else {
            return where + ": unknown setting";
        }
    }
    return {};
}

} // namespace bbs::server::rlogin
