// Which board an RLogin caller comes from: the boards' addresses and networks, their secrets,
// the accounts their callers get, and the [rlogin] settings that name them.
#pragma once
#include "server/config.h"

#include "boost_asio.h"

#include <toml++/toml.h>

#include <optional>
#include <string>
#include <string_view>

namespace bbs::server::rlogin {

// An address, or a network as ADDRESS/PREFIX.
struct Network {
    asio::ip::address base;
    unsigned prefix = 0; // bits that must match
};
std::optional<Network> parse_network(std::string_view text);
// IPv4 peers reached over an IPv6 socket (::ffff:a.b.c.d) count as their IPv4 address.
bool contains(const Network& network, const asio::ip::address& peer);

// The board a call is from. A board with a secret is chosen when the client user name is its
// secret; else a board without one, preferring the one the client user name names. nullopt
// when none: trusted then says whether any board has the address (a wrong secret).
std::optional<RLoginBoard> choose_board(const RLoginConfig& config, const asio::ip::address& peer,
                                        std::string_view client_user, bool& trusted);

// Some board calls from the address (its nodes all do: no per-address limit for them).
bool trusted_address(const RLoginConfig& config, const std::string& address);

// Reads the [rlogin] table (address, port, start, [[rlogin.boards]]) into config; "" or the
// problem, naming the setting.
std::string apply_rlogin_settings(const toml::table& table, ServerConfig& config);

} // namespace bbs::server::rlogin
